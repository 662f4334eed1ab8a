#include "platform/rest/replies.h"

#include "base/text.h"
#include "platform/log/log.h"

namespace velmor {
namespace {

struct InternalDetails : ErrorDetail {
  explicit InternalDetails(std::string text) : message(std::move(text)) {}
  std::string message;
};

}  // namespace

Error DescribeDecodeError(const Error& error) {
  if (error.Is(json::kErrEmpty)) return error.WithText("has empty body");
  if (error.Is(json::kErrCutShort)) return error.WithText("body contains badly-formed JSON");
  if (const auto* syntax = error.As<json::SyntaxDetail>()) {
    return error.WithText(
        fmt::format("body contains badly-formed JSON (at position {})", syntax->offset));
  }
  if (const auto* wrong = error.As<WrongKindDetail>()) {
    return error.WithText(fmt::format("body contains an invalid {} value for the {} field",
                                      wrong->found, Quote(wrong->field)));
  }
  return error;
}

Status ReadJsonInto(http::Request& request, Readable target) {
  const Result<std::string> body = request.ReadBody();
  if (!body) return http::WithStatusUnlessMarked(http::kBadRequest, body.error());
  size_t decoded_cost = 0;
  // What a body gives is often kept, and listed inside a list later.
  const Status read = json::Read(
      *body, target,
      {.first_value = true, .kept_cost = &decoded_cost, .max_nesting = json::kMaxStoredNesting});
  if (!read && read.error().Is(kErrTooLarge)) {
    return http::WithStatus(http::kContentTooLarge, read.error());
  }
  if (!read) return http::WithStatus(http::kBadRequest, DescribeDecodeError(read.error()));
  return request.HoldDecoded(decoded_cost);
}

http::Response EncodedJsonResponse(Result<std::string> body, int status) {
  if (!body) return JsonErrorResponse(body.error(), http::kInternalServerError);
  *body += '\n';
  return http::ContentResponse(kJsonContentType, std::move(*body), status);
}

http::Response EmptyJsonResponse(int status) {
  return http::ContentResponse(kJsonContentType, "", status);
}

http::Response JsonErrorResponse(const Error& error, int status) {
  LogInternalDetails(error);
  return JsonResponse(Value(Object{{"error", error.Text()}}), status);
}

http::Middleware JsonErrors() {
  return http::MapErrors(
      [](const Error& error) { return JsonErrorResponse(error, http::StatusOf(error)); });
}

Error WithInternalDetails(const Error& error, std::string message) {
  return error.With(InternalDetails(std::move(message)));
}

void LogInternalDetails(const Error& error) {
  if (const auto* details = error.As<InternalDetails>()) log::Error("{}", details->message);
}

}  // namespace velmor
