// JSON requests and replies, as every manager's REST API has them:
//
//   http::Router api = router.Group("/shelves", JsonErrors());
//   api.Put("/{id}", [&shelves](http::Request& request) -> Result<http::Response> {
//     const Shelf shelf = TRY(ReadJson<Shelf>(request));
//     return JsonResponse(TRY(shelves.Update(shelf)));
//   });

#pragma once

#include <string>
#include <string_view>

#include "net/http/response.h"
#include "value/json.h"

namespace velmor {

inline constexpr std::string_view kJsonContentType = "application/json";

// What a client is told about a body that did not decode: "has empty body", "body contains
// badly-formed JSON" and so on. Other errors come back as they are.
Error DescribeDecodeError(const Error& error);

// Reads the first JSON value of the body over `target`. A failure is worded as above and marked
// with the status 400; a document that would cost more than its bound to decode, with 413. What the
// decoded document holds counts among the server's held bodies for as long as the request lasts
// (Request::HoldDecoded), so that many requests at once cannot hold more decoded than the server
// lets them hold as sent.
Status ReadJsonInto(http::Request& request, Readable target);

// Decodes `body`, which the route has read from `request` itself, over `target`, counting what it
// holds among the server's held bodies as ReadJsonInto does, for a route that words its own
// errors. Fails with the decoder's error, marked 413 when the document is too large, or with
// kServiceUnavailable when the held bodies lack the room, as soon as what it makes passes what is
// left of them. What it gives nests at most
// json::kMaxStoredNesting, or less when `options` name less.
Status DecodeBodyInto(http::Request& request, std::string_view body, Readable target,
                      json::DecodeOptions options = {});

template <typename T>
Result<T> DecodeBody(http::Request& request, std::string_view body,
                     const json::DecodeOptions& options = {}) {
  T target = T();
  TRY(DecodeBodyInto(request, body, Readable(&target), options));
  return target;
}

template <typename T>
Result<T> ReadJson(http::Request& request) {
  T target = T();
  TRY(ReadJsonInto(request, Readable(&target)));
  return target;
}

// Encodes `source` as JSON for a reply that shows what a request's body became, which escapes can
// make several times as long as the body: past a few kilobytes the text counts among the server's
// held bodies for as long as the request lasts (Request::HoldDecoded), and it grows only within
// what has been counted, so that it is written again, within twice the room, when it passes that.
// Fails with kServiceUnavailable when the held bodies lack the room, or as json::Write does.
Result<std::string> WriteHeld(http::Request& request, Writable source,
                              json::EncodeOptions options = {});

template <typename T>
Result<std::string> EncodeHeld(http::Request& request, const T& source,
                               const json::EncodeOptions& options = {}) {
  return WriteHeld(request, Writable(&source), options);
}

// Counts among the server's held bodies, as WriteHeld() does, the room for `source` written as
// JSON, and keeps no text: for a route that acts on a body and then answers with what it became,
// so that a request refused for want of room is refused before it has changed anything.
template <typename T>
Status HoldEncoded(http::Request& request, const T& source,
                   const json::EncodeOptions& options = {}) {
  TRY(WriteHeld(request, Writable(&source), options));
  return {};
}

// Answers with `body` and a line feed, or with 500 and the error body when encoding has failed.
http::Response EncodedJsonResponse(Result<std::string> body, int status = http::kOk);

template <typename T>
http::Response JsonResponse(const T& value, int status = http::kOk) {
  return EncodedJsonResponse(json::Encode(value), status);
}

// The content type of JSON, and no body.
http::Response EmptyJsonResponse(int status = http::kOk);

// {"error": <the error's text>}. Internal details of the error are logged.
http::Response JsonErrorResponse(const Error& error, int status);

// Answers the errors of the handlers behind it in that form, with their marked status or else 500.
http::Middleware JsonErrors();

// Attaches a fuller message, which belongs in the log and must not reach the client.
Error WithInternalDetails(const Error& error, std::string message);

// Writes that message, if `error` has one, to the process's log at the level ERROR.
void LogInternalDetails(const Error& error);

}  // namespace velmor
