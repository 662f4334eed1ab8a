#include "platform/rest/replies.h"

#include <algorithm>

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

Status DecodeBodyInto(http::Request& request, std::string_view body, Readable target,
                      json::DecodeOptions options) {
  size_t decoded_cost = 0;
  options.kept_cost = &decoded_cost;
  // What a body gives is often kept, and listed inside a list later.
  options.max_nesting = std::min(options.max_nesting, json::kMaxStoredNesting);
  const Status read = json::Read(body, target, options);
  if (!read && read.error().Is(kErrTooLarge)) {
    return http::WithStatus(http::kContentTooLarge, read.error());
  }
  if (!read) return read;
  return request.HoldDecoded(decoded_cost);
}

Status ReadJsonInto(http::Request& request, Readable target) {
  const Result<std::string> body = request.ReadBody();
  if (!body) return http::WithStatusUnlessMarked(http::kBadRequest, body.error());
  const Status read = DecodeBodyInto(request, *body, target, {.first_value = true});
  if (!read && http::StatusOf(read.error(), 0) == 0) {
    return http::WithStatus(http::kBadRequest, DescribeDecodeError(read.error()));
  }
  return read;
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
