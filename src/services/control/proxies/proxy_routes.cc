#include "services/control/proxies/proxy_routes.h"

#include "services/control/replies/replies.h"

namespace velmor::control {

http::Middleware ReloadBindingsAfterChanges(CachingClient& client) {
  return [&client](http::Request& request, const http::Handler& next) {
    Result<http::Response> response = next(request);
    if (request.method != "GET") client.MarkForReload();
    return response;
  };
}

http::Response BareErrorReply(std::string_view failure, const Error& error) {
  log::Error("{}{}", failure, error);
  return JsonReply("ERR : " + error.Text(), http::kInternalServerError);
}

}  // namespace velmor::control
