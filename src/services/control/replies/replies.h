// How the control manager's routes read requests and answer them. A route returns its errors, and
// the middleware here answers them with the status of StatusFor().
//
// There are two families of routes, and clients may tell them apart. Most write JSON without a line
// feed and quote the decoder when a body is malformed: they use this header's functions. The rest
// use ReadJson() and JsonResponse() of platform/rest/replies.h, and stand behind LineErrors().

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "net/http/response.h"
#include "platform/rest/replies.h"
#include "services/control/replies/errors.h"
#include "value/json.h"
#include "value/json_stream.h"

namespace velmor::control {

// How much of a multipart form is kept in memory.
inline constexpr size_t kFormMemoryLimit = 32 << 20;

// For a body of which only the first JSON value counts.
inline constexpr json::DecodeOptions kFirstValue{.first_value = true};

// A failure is marked with the status 400.
Result<std::string> ReadWholeBody(http::Request& request);

// Decodes the body as every manager's routes do (platform/rest/replies.h), so that what it holds
// counts among the server's held bodies. A failure keeps the decoder's own words and is marked
// with the status 400, or 413 for a body that would cost more to decode than its bound, as on the
// routes of the other family.
template <typename T>
Result<T> DecodeBody(http::Request& request, const json::DecodeOptions& options = {}) {
  const std::string body = TRY(ReadWholeBody(request));
  Result<T> decoded = velmor::DecodeBody<T>(request, body, options);
  if (!decoded && http::StatusOf(decoded.error(), 0) == 0) {
    return http::WithStatus(http::kBadRequest, decoded.error());
  }
  return decoded;
}

// The content of the multipart form's file "fileContent". A failure is marked with the status 400.
Result<std::string> ReadUploadedFile(http::Request& request,
                                     size_t memory_limit = kFormMemoryLimit);

// `bytes`, unchanged, as "application/json".
http::Response JsonBytesReply(std::string bytes, int status = http::kOk);

// Compact JSON. A value that cannot be encoded, such as a tree nested deeper than the writer
// goes, is answered as the route's failure would be: 500 with the error.
template <typename T>
http::Response JsonReply(const T& value, int status = http::kOk) {
  return http::EncodedResponse(kJsonContentType, json::Encode(value), status);
}

// `items` as JSON, the same bytes as JsonReply() gives, but written one element at a time, so that
// a long list is never held encoded whole. An element that cannot be encoded cuts the body short.
template <typename T>
http::Response JsonListReply(std::vector<T> items) {
  return http::StreamResponse(kJsonContentType,
                              [items = std::move(items)](http::BodyWriter& body) -> Status {
                                json::ArrayWriter list(body);
                                for (const T& item : items) TRY(list.Add(TRY(json::Encode(item))));
                                return list.Close();
                              });
}

// The empty JSON text, by which many routes report a success.
inline http::Response DoneReply() { return JsonReply(std::string()); }

// A failure as the oldest routes tell it: one JSON string of `prefix` and the error's text.
inline http::Response ErrorTextReply(std::string_view prefix, const Error& error,
                                     int status = http::kInternalServerError) {
  return JsonReply(fmt::format("{}{}", prefix, error), status);
}

// The file at `path`, as a download under its own name.
http::Response AttachmentReply(const http::Request& request, const std::string& path);

// Marks `error` to be answered with `message`, which names the operation, as "Message" and "error",
// and with its own text as "DetailMessage" and "detail".
Error WithMessage(std::string message, const Error& error);

// `result`, with a failure so marked.
template <typename T>
Result<T> Titled(std::string_view message, Result<T> result) {
  if (!result) return WithMessage(std::string(message), result.error());
  return result;
}

// `document`, with any failure marked as a 404 whose message is "<noun> not found. id:<id>".
Result<std::string> OrNotFound(std::string_view noun, std::string_view id,
                               Result<std::string> document);

// As OrNotFound(), where only the document's presence counts: one too large to be read is there,
// and may still be replaced or deleted.
Status PresentOrNotFound(std::string_view noun, std::string_view id, Result<std::string> document);

// Answers errors in that form, or else as {"error": text}. Every route stands behind it.
http::Middleware PlainErrors();

// Answers errors as {"error": text} and a line feed, and logs their internal details.
http::Middleware LineErrors();

}  // namespace velmor::control
