// How the administration service's "/api" handlers answer: in the reply envelope, a JSON object
// with the status inside it and HTTP status 200, or directly, with the status as the HTTP status
// and the bare message as a JSON string. Coordinators and control managers read the envelope, so
// its keys and their types are a wire format: keys sorted, no white space, "<", ">" and "&"
// escaped.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "net/http/response.h"
#include "value/json.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::admin {

inline constexpr std::string_view kMessageSuccess = "success";
inline constexpr std::string_view kMessageBadRequest = "invalid request parameters";
inline constexpr std::string_view kMessageNotLoggedIn = "Not logged in";
inline constexpr std::string_view kMessageForbidden = "operation not allowed";
inline constexpr std::string_view kMessageNotFound = "not found";
inline constexpr std::string_view kMessageInternal = "internal server error";
inline constexpr std::string_view kMessageDatabase = "database access error";

struct PageInfo {
  int64_t page = 0;
  int64_t total_page = 0;
  int64_t total_number = 0;
  int64_t per = 0;

  static constexpr auto kFields =
      Fields(Field("page", &PageInfo::page), Field("totalPage", &PageInfo::total_page),
             Field("totalNumber", &PageInfo::total_number), Field("per", &PageInfo::per));
};

// The page `page` of `per` items (both 1 or more) out of `total`. The number of pages is the whole
// quotient plus one, also when it divides evenly (20 items at 10 a page make 3), as clients have
// always been told.
PageInfo MakePageInfo(int64_t page, int64_t per, int64_t total);
// The " LIMIT ... OFFSET ..." of the page; a page beyond every table selects nothing.
std::string PageClause(const PageInfo& page);

// What an error reply says beyond its message: nothing, an error whose text follows the message,
// or a text that replaces it.
using Detail = std::variant<std::monostate, Error, std::string>;

// The local time with milliseconds and the offset without a colon: 2024-05-01T09:30:15.123+0900,
// or "Z" for UTC.
std::string EnvelopeDate(const Time& time = Time::Now().Local());

class Envelope {
 public:
  // "code", "message", "date" (now) and "response".
  Envelope(int code, std::string_view message, Value response = Value());

  // "response" null, and the message as `detail` makes it.
  static Envelope Failure(int code, std::string_view message, const Detail& detail = {});
  static Envelope Forbidden() { return Failure(403, kMessageForbidden); }
  static Envelope NotLoggedIn() { return Failure(401, kMessageNotLoggedIn); }
  static Envelope Paged(const PageInfo& page, Value items);

  // Further keys, such as "isFirstTimeLogin".
  Envelope& Set(std::string_view key, Value value);
  Envelope& SetMessage(std::string_view message);

  int Code() const;
  std::string Message() const;
  bool IsSuccess() const { return Code() == 200; }

  // The message, or with an error cause the message, ", " and its text, or a text cause alone.
  std::string Describe(const Detail& cause = {}) const;
  // Writes Describe(cause) as a line of the service log; the envelope is unchanged.
  const Envelope& Log(const Detail& cause = {}) const;

  // The whole envelope as JSON text; fails when a value does not encode.
  Result<std::string> Text() const;
  // The whole envelope with HTTP status 200.
  http::Response Put() const;
  // HTTP status "code", and the message alone as a JSON string.
  http::Response PutDirect() const;
  http::Response LogPut() const { return Log().Put(); }
  http::Response LogPutDirect() const { return Log().PutDirect(); }

 private:
  Object fields_;
};

// The bare reply of `code`: the message alone as a JSON string, while the log line also names the
// cause, as the error replies of the appliance's routes have it.
http::Response BareReply(int code, std::string_view message, const Detail& cause = {});

// A success of the routes that answer directly: the value itself as JSON under HTTP status 200, or
// 500 "internal server error" when it does not encode.
http::Response DirectBody(Result<std::string> body);
template <typename T>
http::Response DirectReply(const T& value) {
  return DirectBody(json::Encode(value));
}

// The file `name` of `folder` as a download under that name, with the headers that the service's
// downloads have always carried: "Content-Description", "Content-Transfer-Encoding",
// "Content-Disposition" and the type "application/octet-stream". No link in the folder is
// followed (http::FileBelowResponse()).
http::Response AttachmentReply(const http::Request& request, const std::string& folder,
                               const std::string& name);

// The envelope 200 "success" whose "response" is `value`, under HTTP status 200; the envelope 500
// "internal server error" when it does not convert.
http::Response SuccessBody(Result<Value> value);
template <typename T>
http::Response SuccessReply(const T& value) {
  return SuccessBody(ToValue(value));
}

// What a multipart form may hold in memory; larger files are spooled to temporary files.
inline constexpr size_t kFormMemoryLimit = 32 << 20;

// A download path of this service: "/download/" and what follows.
struct PathItem {
  std::string path;
  static constexpr auto kFields = Fields(Field("path", &PathItem::path));
};

Result<std::string> ReadBodyText(http::Request& request);

// Marks a request whose body did not decode.
void MarkBadBody(http::Request& request);

// Keeps the status 400 on the reply to a request whose body did not decode, whatever the handler
// then writes, as clients have long seen, and 413 on one whose body passed its bound. Every route
// that decodes bodies stands behind it.
http::Middleware KeepBadBodyStatus();

// Decodes a JSON body and leaves the request unmarked, for the routes that answer a body that does
// not decode with HTTP status 200 all the same.
template <typename T>
Result<T> DecodeJsonBody(http::Request& request) {
  Result<std::string> body = ReadBodyText(request);
  return body ? json::Decode<T>(*body) : Result<T>(body.error());
}

// Decodes a JSON body; a failure marks the request, and the handler puts the error in its reply.
template <typename T>
Result<T> BindJson(http::Request& request) {
  Result<T> decoded = DecodeJsonBody<T>(request);
  if (!decoded) MarkBadBody(request);
  return decoded;
}

}  // namespace velmor::admin
