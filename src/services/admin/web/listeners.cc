#include "services/admin/web/listeners.h"

#include <mutex>
#include <optional>

#include "base/task.h"
#include "net/http/server.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

constexpr auto kRequestGrace = std::chrono::seconds(2);

std::string AllInterfaces(uint16_t port) { return fmt::format(":{}", port); }

}  // namespace

Status RunListeners(const Context& context, const ListenerSettings& settings,
                    const http::Handler& handler, HttpsRegistry& registry,
                    const std::function<void(const ListenerSettings&)>& ready,
                    const std::function<void()>& grace_over) {
  // The main listener's end is the service's end.
  const CancelableContext main_ended = context.WithCancel();
  std::mutex mutex;
  std::optional<Error> main_failure;
  const auto main_report = [&](const Error& error) {
    if (!error.Is(http::kErrStoppedAccepting)) return;
    {
      const std::lock_guard lock(mutex);
      if (!main_failure) main_failure = error;
    }
    main_ended.Cancel();
  };

  ListenerSettings bound = settings;
  std::unique_ptr<http::Server> plain;
  std::unique_ptr<http::Server> secure;
  if (settings.HttpsOn()) {
    const auto load = [settings] {
      return net::TlsContext::Presenting(settings.certificate_file, settings.key_file);
    };
    const net::TlsContext tls = TRY(load());
    if (settings.http_port != 0) {
      plain = std::make_unique<http::Server>(handler);
      if (Result<uint16_t> port = plain->Listen(AllInterfaces(settings.http_port))) {
        bound.http_port = *port;
      } else {
        plain.reset();
        bound.http_port = 0;
      }
    }
    ServiceLog()->Print(fmt::format("Listening and serving HTTPS on {}", settings.https_port));
    secure = std::make_unique<http::Server>(handler, http::ServerOptions{.report = main_report});
    bound.https_port = TRY(secure->Listen(AllInterfaces(settings.https_port), tls));
    registry.Register(tls, load);
  } else {
    plain = std::make_unique<http::Server>(handler, http::ServerOptions{.report = main_report});
    bound.http_port = TRY(plain->Listen(AllInterfaces(settings.http_port)));
  }
  if (ready) ready(bound);

  main_ended.Wait();
  // Requests in progress have one grace together, so that the service ends soon after it is asked
  // to; those that outlast it have their contexts ended.
  const CancelableContext grace = Context().WithTimeout(kRequestGrace);
  const CancelableContext shut_down = Context().WithCancel();
  TaskGroup ending;
  if (grace_over) {
    const Status watched = ending.Spawn([&](const Context& watching) {
      if (shut_down.Sleep(kRequestGrace) && !watching.Done()) grace_over();
    });
    if (!watched) grace_over();
  }
  for (http::Server* server : {secure.get(), plain.get()}) {
    if (server != nullptr) server->Shutdown(grace).Ignore();
  }
  shut_down.Cancel();
  ending.Stop();
  const std::lock_guard lock(mutex);
  if (main_failure) return *main_failure;
  return {};
}

}  // namespace velmor::admin
