/*
 * Supplies the logging, error and record replies that the API's handlers share. Named wraps a
 * handler with a log line, RecordErrors logs a returned error and turns it into an object with the
 * member "error", and both forms of RecordResponse encode a value as JSON.
 */
#include "devices/mqtt/core/api.h"

#include "platform/log/log.h"
#include "platform/rest/replies.h"

namespace velmor::mqtt_manager {

http::Handler Named(std::string name, http::Handler handler) {
  return [name = std::move(name), handler = std::move(handler)](http::Request& request) {
    log::Info("receive API {}", name);
    return handler(request);
  };
}

http::Middleware RecordErrors() {
  // An error that carries no status of its own is answered as a bad request.
  return http::MapErrors([](const Error& error) {
    log::Error("{}", error);
    return RecordResponse(Object{{"error", error.Text()}},
                          http::StatusOf(error, http::kBadRequest));
  });
}

http::Response RecordResponse(const Value& body, int status) {
  Result<std::string> text = json::Encode(body);
  // A body that cannot be encoded is answered with a 500, whatever status was asked for.
  if (!text) return JsonErrorResponse(text.error(), http::kInternalServerError);
  return http::ContentResponse(kJsonContentType, std::move(*text), status);
}

Result<http::Response> RecordResponse(http::Request& request, const Value& body, int status) {
  Result<std::string> text = EncodeHeld(request, body);
  // A refusal for want of room keeps its status.
  if (!text && http::StatusOf(text.error(), 0) != 0) return text.error();
  if (!text) return JsonErrorResponse(text.error(), http::kInternalServerError);
  return http::ContentResponse(kJsonContentType, std::move(*text), status);
}

}  // namespace velmor::mqtt_manager
