/*
 * Reads request bodies for the routes and turns their errors into replies. Errors gather marks on
 * the way up, a status and perhaps a message, and the middleware at the end reads both to choose
 * the status and the shape of the JSON body.
 */
#include "services/control/replies/replies.h"

#include "base/path.h"
#include "net/http/files.h"
#include "net/http/form.h"
#include "platform/log/log.h"

namespace velmor::control {
namespace {

// Travels attached to an error without changing its text, so ErrorBody() can show both the message
// and the original cause.
struct MessageDetail : ErrorDetail {
  explicit MessageDetail(std::string text) : message(std::move(text)) {}
  std::string message;
};

// Kept apart from ReadUploadedFile() so that a malformed form, an absent file and a failed read
// all come back as one Result, to be marked in one place.
Result<std::string> ReadFormFile(http::Request& request, std::string_view field,
                                 size_t memory_limit) {
  const http::Form form = TRY(http::ReadMultipartForm(request, memory_limit));
  return TRY(form.GetFile(field))->ReadAll();
}

Value ErrorBody(const Error& error) {
  if (const auto* marked = error.As<MessageDetail>()) {
    return Object{{"DetailMessage", error.Text()},
                  {"Message", marked->message},
                  {"detail", error.Text()},
                  {"error", marked->message}};
  }
  return Object{{"error", error.Text()}};
}

}  // namespace

Result<std::string> ReadWholeBody(http::Request& request) {
  Result<std::string> body = request.ReadBody();
  // A status set further down is kept; 400 is only the fallback.
  if (!body) return http::WithStatusUnlessMarked(http::kBadRequest, body.error());
  return body;
}

Result<std::string> ReadUploadedFile(http::Request& request, size_t memory_limit) {
  Result<std::string> content = ReadFormFile(request, "fileContent", memory_limit);
  if (!content) return http::WithStatusUnlessMarked(http::kBadRequest, content.error());
  return content;
}

http::Response JsonBytesReply(std::string bytes, int status) {
  return http::ContentResponse(kJsonContentType, std::move(bytes), status);
}

http::Response AttachmentReply(const http::Request& request, const std::string& path) {
  return http::FileResponse(request, path,
                            {{"Content-Disposition", "attachment;filename=" + BaseName(path)}});
}

Error WithMessage(std::string message, const Error& error) {
  return error.With(MessageDetail(std::move(message)));
}

// Whatever the reason for the failure, the reply is a 404. The cause still shows as "detail",
// beneath the message with the noun and id.
Result<std::string> OrNotFound(std::string_view noun, std::string_view id,
                               Result<std::string> document) {
  if (document) return document;
  return WithMessage(fmt::format("{} not found. id:{}", noun, id),
                     http::WithStatus(http::kNotFound, document.error()));
}

// The size check must come first, since OrNotFound() would turn that failure into a 404 as well.
// The content itself is dropped.
Status PresentOrNotFound(std::string_view noun, std::string_view id, Result<std::string> document) {
  if (document.Is(kErrTooLarge)) return {};
  TRY(OrNotFound(noun, id, std::move(document)));
  return {};
}

// The error is logged at debug level before it is converted, so this is where to look for failures
// a route merely returned.
http::Middleware PlainErrors() {
  return http::MapErrors([](const Error& error) {
    log::Debug("Error response: {}", error);
    return JsonReply(ErrorBody(error), StatusFor(error));
  });
}

http::Middleware LineErrors() {
  return http::MapErrors(
      [](const Error& error) { return JsonErrorResponse(error, StatusFor(error)); });
}

}  // namespace velmor::control
