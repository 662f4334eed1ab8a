// Cookies, from the server's side (RFC 6265).

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "net/http/headers.h"

namespace velmor::http {

struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  std::optional<std::chrono::sys_seconds> expires;
  std::optional<std::chrono::seconds> max_age;  // Zero or less deletes the cookie.
  bool http_only = false;
  bool secure = false;
  std::string same_site;  // "Lax", "Strict", "None" or empty.
};

// Adds a "Set-Cookie" header. Bytes that a cookie cannot hold are dropped from its value and
// attributes, and a cookie whose name is no token is not set.
void SetCookie(Headers& reply_headers, const Cookie& cookie);

// The value of the first cookie called `name` that a request carries.
std::optional<std::string> FindCookie(const Headers& request_headers, std::string_view name);

// Takes every cookie called `name` out of a request's "Cookie" headers, and a header that is left
// empty with it; the other cookies stay as they were.
void RemoveCookie(Headers& request_headers, std::string_view name);

// Takes out of a reply every "Set-Cookie" header that sets the cookie called `name`.
void RemoveSetCookie(Headers& reply_headers, std::string_view name);

}  // namespace velmor::http
