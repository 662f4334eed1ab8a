#include "devices/analytics/replies.h"

#include "platform/log/log.h"
#include "platform/rest/replies.h"
#include "value/json.h"

namespace velmor::analytics {

http::Response ErrorReply(int status, std::string_view message, std::string_view detail) {
  const Value body = Object{
      {"Message", message}, {"DetailMessage", detail}, {"error", message}, {"detail", detail}};
  return http::ContentResponse(kJsonContentType, json::Encode(body).value_or(""), status);
}

http::Response LoggedErrorReply(int status, std::string_view message, std::string_view detail,
                                std::string_view log_text) {
  log::Error("{}", log_text);
  return ErrorReply(status, message, detail);
}

Result<http::Response> OkReply() { return devices::Reply(std::string("OK")); }
Result<http::Response> DeletedReply() { return devices::Reply(std::string("Ok")); }

std::optional<http::Response> ReadRecord(http::Request& request, Readable target,
                                         const BodyWording& wording, bool first_value) {
  const Result<std::string> body = request.ReadBody();
  if (!body) {
    return LoggedErrorReply(http::StatusOf(body.error(), http::kBadRequest), wording.read_failure,
                            body.error().Text(),
                            fmt::format("{} ERR : {}", wording.read_failure, body.error()));
  }
  if (const Status read = DecodeBodyInto(request, *body, target, {.first_value = first_value});
      !read) {
    return LoggedErrorReply(http::StatusOf(read.error(), http::kBadRequest), wording.decode_failure,
                            read.error().Text(),
                            fmt::format("{} ERR : {}", wording.decode_failure, read.error()));
  }
  return std::nullopt;
}

}  // namespace velmor::analytics
