// Bodies and statuses as the device managers' clients expect them. Unlike those of
// platform/rest/replies.h, no line feed follows a reply's JSON, and a body that does not decode is
// refused in the decoder's own words.

#pragma once

#include <string>

#include "net/http/response.h"
#include "value/json.h"

namespace velmor::devices {

// What may follow the JSON value of a request.
enum class BodyMode { kFirstValue, kWholeBody };

// A failure is marked with the status 400.
Status DecodeBodyInto(http::Request& request, Readable target, BodyMode mode);

template <typename T>
Result<T> DecodeBody(http::Request& request, BodyMode mode) {
  T target = T();
  TRY(DecodeBodyInto(request, Readable(&target), mode));
  return target;
}

Result<http::Response> EncodedReply(Result<std::string> body, int status);

template <typename T>
Result<http::Response> Reply(const T& value, int status = http::kOk) {
  return EncodedReply(json::Encode(value), status);
}

// The answer to a deletion or a command: the empty JSON text.
Result<http::Response> DoneReply();

// The status that `error` is marked with; else 404 or 409 for the errors of devices/common, and 500
// for any other.
int StatusForError(const Error& error);

// Answers the errors of the handlers behind it as {"error": <text>}, with that status.
http::Middleware ErrorReplies();

}  // namespace velmor::devices
