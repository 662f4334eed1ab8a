/*
 * Writes cookies into reply headers, and finds or strips them in headers that are already there.
 * Request cookies come as pairs parted by ";", perhaps over several "Cookie" lines, while a reply
 * has one "Set-Cookie" line for a cookie, so the two removers take lines apart differently. Both
 * collect the lines to keep first and change the headers only after a match.
 */
#include "net/http/cookie.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/text.h"

namespace velmor::http {
namespace {

// Both comparisons are needed for bytes above 0x7F: where char is signed they are negative and
// fall below ' ', elsewhere they lie above '~'. `a;b` becomes `ab`, so a value cannot start an
// attribute of its own.
std::string Sanitize(std::string text) {
  std::erase_if(text, [](char c) { return c < ' ' || c > '~' || Contains("\";\\", c); });
  return text;
}

}  // namespace

void SetCookie(Headers& reply_headers, const Cookie& cookie) {
  if (!IsToken(cookie.name)) return;

  const std::string value = Sanitize(cookie.value);
  // A space or comma puts the value in quotes: `a b` is sent as `name="a b"`. Sanitize() has
  // already dropped inner quotes, so nothing needs escaping.
  const std::string_view quote = Contains(value, ' ') || Contains(value, ',') ? "\"" : "";
  std::string text = fmt::format("{0}={1}{2}{1}", cookie.name, quote, value);
  if (!cookie.path.empty()) text += "; Path=" + Sanitize(cookie.path);
  if (!cookie.domain.empty()) text += "; Domain=" + Sanitize(cookie.domain);
  if (cookie.expires) text += "; Expires=" + FormatDate(*cookie.expires);
  if (cookie.max_age) {
    text += fmt::format("; Max-Age={}", std::max<int64_t>(cookie.max_age->count(), 0));
  }
  if (cookie.http_only) text += "; HttpOnly";
  if (cookie.secure) text += "; Secure";
  if (!cookie.same_site.empty()) text += "; SameSite=" + Sanitize(cookie.same_site);
  reply_headers.Add("Set-Cookie", text);
}

std::optional<std::string> FindCookie(const Headers& request_headers, std::string_view name) {
  for (const std::string_view line : request_headers.GetAll("Cookie")) {
    for (const std::string& pair : Split(line, ";")) {
      const Halves halves = Cut(pair, "=");
      if (TrimSpace(halves.before) != name) continue;
      const std::string_view value = TrimSpace(halves.after);
      // The length test keeps a lone `"` from counting as both the opening and the closing quote.
      const bool quoted = value.size() > 1 && value.starts_with('"') && value.ends_with('"');
      return std::string(quoted ? value.substr(1, value.size() - 2) : value);
    }
  }
  return std::nullopt;
}

void RemoveCookie(Headers& request_headers, std::string_view name) {
  std::vector<std::string> lines;
  bool removed = false;
  for (const std::string_view line : request_headers.GetAll("Cookie")) {
    std::vector<std::string> kept;
    for (const std::string& pair : Split(line, ";")) {
      if (TrimSpace(Cut(pair, "=").before) == name) {
        removed = true;
      } else if (!TrimSpace(pair).empty()) {
        kept.emplace_back(TrimSpace(pair));
      }
    }
    if (!kept.empty()) lines.push_back(Join(kept, "; "));
  }
  if (!removed) return;
  request_headers.Remove("Cookie");
  for (const std::string& line : lines) request_headers.Add("Cookie", line);
}

void RemoveSetCookie(Headers& reply_headers, std::string_view name) {
  std::vector<std::string> kept;
  bool removed = false;
  for (const std::string_view line : reply_headers.GetAll("Set-Cookie")) {
    // Cutting at ";" first matters for a line such as "a; Path=/", whose name would otherwise read
    // as "a; Path".
    if (TrimSpace(Cut(Cut(line, ";").before, "=").before) == name) {
      removed = true;
    } else {
      kept.emplace_back(line);
    }
  }
  if (!removed) return;
  reply_headers.Remove("Set-Cookie");
  for (const std::string& line : kept) reply_headers.Add("Set-Cookie", line);
}

}  // namespace velmor::http
