/*
 * Builds requests from a Connection, sends them, and turns unsuccessful replies into errors. Open
 * sends a request and checks the status before handing out the body as a stream; Call goes through
 * Open and then collects that body whole. For other statuses Open reads a limited part of the body
 * and lets ReplyError decode it as JSON.
 */
#include "automation/google/api.h"

#include <vector>

#include "value/json.h"
#include "value/record.h"

namespace velmor::google {
namespace {

// Keeps a huge error body from being read into memory whole.
constexpr size_t kErrorReplyLimit = 64 * 1024;

struct Reason {
  std::string reason;

  static constexpr auto kFields = Fields(Field("reason", &Reason::reason));
};

struct Details {
  int64_t code = 0;
  std::string message;
  std::vector<Reason> errors;

  static constexpr auto kFields =
      Fields(Field("code", &Details::code), Field("message", &Details::message),
             Field("errors", &Details::errors));
};

// The shape decoded is {"error": {"code": ..., "message": ..., "errors": [{"reason": ...}]}}.
struct ErrorReply {
  Details error;

  static constexpr auto kFields = Fields(Field("error", &ErrorReply::error));
};

}  // namespace

web::Request NewRequest(const Connection& connection, std::string method, std::string url) {
  web::Request request{.method = std::move(method),
                       .url = std::move(url),
                       .bearer_token = connection.access_token,
                       .proxy = connection.proxy,
                       .timeout = connection.timeout,
                       .follow_redirects = false};
  // Empty settings add no header at all, rather than one without a value.
  if (!connection.user_agent.empty()) request.SetHeader("User-Agent", connection.user_agent);
  if (!connection.api_key.empty()) request.SetHeader("x-goog-api-key", connection.api_key);
  return request;
}

Error ReplyError(int status, std::string_view body) {
  const Result<ErrorReply> decoded = json::Decode<ErrorReply>(body);
  std::string text;
  if (decoded && !decoded->error.message.empty()) {
    text = fmt::format("googleapi: Error {}: {}", status, decoded->error.message);
    // Only the first listed reason is added to the message.
    if (!decoded->error.errors.empty() && !decoded->error.errors.front().reason.empty()) {
      text += ", " + decoded->error.errors.front().reason;
    }
  } else {
    // Taken when the body is not such JSON or has no message.
    text = fmt::format("googleapi: got HTTP response code {} with body: {}", status, body);
  }
  return status == http::kNotFound ? Error(kErrNotFound, std::move(text)) : Error(std::move(text));
}

Result<http::StreamedReply> Open(const Context& context, const web::Request& request) {
  http::StreamedReply reply = TRY(web::Send(context, request));
  if (reply.IsSuccess()) return reply;
  // A failure to read the body is dropped, so that the status is still reported.
  const std::string body = ReadUpTo(*reply.body, kErrorReplyLimit).value_or("");
  return ReplyError(reply.status, body);
}

Result<http::Reply> Call(const Context& context, const web::Request& request) {
  return TRY(Open(context, request)).Collect();
}

}  // namespace velmor::google
