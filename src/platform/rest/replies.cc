/*
 * Decodes request bodies and builds JSON replies, counting large or decoded data against the
 * server's room for held bodies. ReadJsonInto passes a body to DecodeBodyInto, which marks the
 * failures that have a status of their own; a failure left unmarked becomes a 400 in the words of
 * DescribeDecodeError. Errors that handlers return reach JsonErrorResponse through the JsonErrors
 * middleware, where attached internal details go to the log and the client gets the error's text
 * alone.
 */
#include "platform/rest/replies.h"

#include <algorithm>

#include "base/memory_account.h"
#include "base/text.h"
#include "platform/log/log.h"

namespace velmor {
namespace {

// Found again by its type in LogInternalDetails; the unnamed namespace keeps other files from
// naming it.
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
  // Takes the place of any counter the caller set in its options, which therefore stays unfilled.
  size_t decoded_cost = 0;
  options.kept_cost = &decoded_cost;
  // What the room cannot hold is not made whole first, beside what the other requests hold.
  options.max_kept = std::min(options.max_kept, request.HeldRoomLeft());
  // What a body gives is often kept, and listed inside a list later.
  options.max_nesting = std::min(options.max_nesting, json::kMaxStoredNesting);
  const Status read = json::Read(body, target, options);
  if (!read && read.error().Is(kErrTooLarge)) {
    return http::WithStatus(http::kContentTooLarge, read.error());
  }
  if (!read && read.error().Is(json::kErrNoRoomToKeep)) return http::HeldBodiesFull();
  if (!read) return read;
  // The cost is known only after decoding, so this can still fail when `target` has already been
  // filled.
  return request.HoldDecoded(decoded_cost);
}

Result<std::string> WriteHeld(http::Request& request, Writable source,
                              json::EncodeOptions options) {
  // What a text may hold uncounted, so that every small reply is written once.
  constexpr size_t kUncounted = size_t{64} << 10;
  const size_t most = options.max_size;
  size_t held = 0;
  // The first attempt is not counted, and `held` stays 0 until a larger one is needed.
  options.max_size = std::min(kUncounted, most);
  for (;;) {
    Result<std::string> text = json::Write(source, options);
    // The writer also stops when the request's memory has run out, which no larger room mends.
    if (text || !text.error().Is(kErrTooLarge) || options.max_size == most ||
        !MemoryAccount::CheckCurrent()) {
      return text;
    }
    // Doubles the bound but stops at `most`; comparing with half of it keeps the doubling from
    // overflowing. With a bound of 100 KiB, 50 is less than 64, so the second attempt gets the
    // full 100 KiB.
    const size_t next = most / 2 < options.max_size ? most : options.max_size * 2;
    // Counts only the increase, before the text is written again: 128 KiB for the second attempt,
    // then another 128 KiB for one of 256 KiB.
    TRY(request.HoldDecoded(next - held));
    held = next;
    options.max_size = next;
  }
}

Status ReadJsonInto(http::Request& request, Readable target) {
  const Result<std::string> body = request.ReadBody();
  if (!body) return http::WithStatusUnlessMarked(http::kBadRequest, body.error());
  const Status read = DecodeBodyInto(request, *body, target, {.first_value = true});
  // A status of 0 means that none was marked; a 413 or a lack of room passes through unchanged.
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
