#include "services/admin/web/https_registry.h"

#include <chrono>

#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

// Long enough for the asking reply to have gone out.
constexpr auto kSwapDelay = std::chrono::milliseconds(200);

}  // namespace

void HttpsRegistry::Register(net::TlsContext listener, PairLoader load) {
  const std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
  load_ = std::move(load);
}

void HttpsRegistry::ShutdownHttpsServer(bool immediately) {
  {
    const std::lock_guard lock(mutex_);
    if (listener_) pending_ = true;
  }
  if (immediately) ProcessShutdownRequest();
}

void HttpsRegistry::ProcessShutdownRequest() {
  {
    const std::lock_guard lock(mutex_);
    if (!pending_) return;
  }
  tasks_
      .Spawn([this](const Context& context) {
        if (context.Sleep(kSwapDelay)) SwapIfDue();
      })
      .Ignore();
}

void HttpsRegistry::SwapIfDue() {
  const std::lock_guard lock(mutex_);
  if (!pending_ || !listener_) return;
  pending_ = false;
  Result<net::TlsContext> loaded = load_();
  // Ending the service here would take HTTPS down for good, as every start would meet the same
  // files; the pair that is presented still works.
  if (!loaded) {
    ServiceLog()->Println({"failed to load the new certificate, ", loaded.error().Text()});
    return;
  }
  listener_->ReplaceWith(*loaded);
  ServiceLog()->Print("the HTTPS listener presents the new certificate");
}

}  // namespace velmor::admin
