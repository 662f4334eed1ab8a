// The replies that the routes of the management API share.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/http/response.h"
#include "value/json.h"

namespace velmor::logs {

inline constexpr std::string_view kJsonType = "application/json; charset=utf-8";
inline constexpr std::string_view kProblemType = "application/problem+json";

struct ErrorResponse {
  int32_t status_code = http::kBadRequest;
  std::string message;
  std::string detail;
  std::string path;
  std::string trace_id;

  static constexpr auto kFields =
      Fields(Field("statusCode", &ErrorResponse::status_code),
             Field("error", &ErrorResponse::message), Field("detail", &ErrorResponse::detail),
             Field("path", &ErrorResponse::path), Field("traceId", &ErrorResponse::trace_id));
};

// `value` with no more escapes than JSON needs.
template <typename T>
Result<http::Response> JsonReply(const T& value, int status = http::kOk) {
  std::string body = TRY(json::Encode(value, {.escape_html = false}));
  return http::ContentResponse(kJsonType, std::move(body), status);
}

// 400 with an ErrorResponse.
Result<http::Response> Refusal(std::string message, std::string detail);

// Problem details (RFC 9457) for one of the statuses from 500 to 505.
http::Response ProblemReply(int status, std::string_view detail);

// Rewrites JSON so that the characters outside ASCII, and those unsafe in HTML, are \u escapes.
std::string EscapeForHtml(std::string_view json_text);

template <typename T>
Result<std::string> EncodeForHtml(const T& value) {
  return EscapeForHtml(TRY(json::Encode(value, {.escape_html = false})));
}

}  // namespace velmor::logs
