#include "services/control/bindings/caching_client.h"

#include <cerrno>

namespace velmor::control {

Result<VirtualDevices> CachingClient::GetVirtualDevices(const Context& context) {
  std::unique_lock lock(mutex_);
  if (marks_before_cached_ == marks_) return cached_;
  const uint64_t marks_before = marks_;
  lock.unlock();

  VirtualDevices fetched = TRY(FetchVirtualDevices(context));

  lock.lock();
  if (marks_before >= marks_before_cached_) {
    cached_ = fetched;
    marks_before_cached_ = marks_before;
  }
  return fetched;
}

void CachingClient::MarkForReload() {
  const std::lock_guard lock(mutex_);
  ++marks_;
}

Result<http::Reply> CachingClient::SendChange(const Context& context, ManagerRequest request) {
  Result<http::Reply> reply = manager_.Send(context, std::move(request));
  const bool untouched = reply ? reply->status >= http::kBadRequest && reply->status < 500
                               : ErrorNumber(reply.error()) == ECONNREFUSED;
  if (!untouched) MarkForReload();
  return reply;
}

Result<std::string> CachingClient::Ask(const Context& context, ManagerRequest request,
                                       const Wording& wording) {
  Result<http::Reply> reply = request.method == "GET" ? manager_.Send(context, std::move(request))
                                                      : SendChange(context, std::move(request));
  if (!reply) return Errorf("{}. Error : {}", wording.not_sent, reply.error());
  if (!reply->IsSuccess())
    return Errorf(kErrRefused, "{}: {}", wording.refused, reply->StatusText());
  return std::move(reply->body);
}

}  // namespace velmor::control
