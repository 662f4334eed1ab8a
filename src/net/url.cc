#include "net/url.h"

#include <algorithm>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"

namespace velmor::net {
namespace {

// What each part of a URL may hold unescaped, besides letters, digits and kUnreserved.
constexpr std::string_view kUnreserved = "-_.~";
constexpr std::string_view kInSegment = "$&+=:@";
constexpr std::string_view kInPath = "$&+,/:;=@";
constexpr std::string_view kInWrittenPath = "$&+,/:;=@!'()*[]%";
constexpr std::string_view kInWrittenFragment = "$&+,/:;=@!'()*[]%?";
constexpr std::string_view kInUserInfo = "$&+,;=";
constexpr std::string_view kInWrittenUserInfo = "$&+,;=!'()*:@%";
constexpr std::string_view kInHost = "$&+,;=!'()*:[]<>\"%";

constexpr size_t kEscapeLength = 3;
constexpr size_t kNowhere = std::string_view::npos;

bool IsAllowed(char c, std::string_view allowed) {
  return IsAsciiAlphanumeric(c) || Contains(kUnreserved, c) || Contains(allowed, c);
}

bool IsControl(char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7F'; }
bool IsAscii(char c) { return static_cast<unsigned char>(c) <= '\x7F'; }

bool BeginsWithEscape(std::string_view text) {
  return text.size() >= kEscapeLength && text[0] == '%' && IsHexDigit(text[1]) &&
         IsHexDigit(text[2]);
}

Status CheckEscapes(std::string_view text) {
  for (size_t at = text.find('%'); at != kNowhere; at = text.find('%', at + 1)) {
    const std::string_view escape = text.substr(at, kEscapeLength);
    if (!BeginsWithEscape(escape)) return Errorf("invalid URL escape {}", Quote(escape));
  }
  return {};
}

// Removes the scheme and its colon from `text`, if it has one.
Result<std::string> ConsumeScheme(std::string_view& text) {
  if (text.starts_with(':')) return Error("missing protocol scheme");
  if (text.empty() || !IsAsciiLetter(text.front())) return std::string();

  std::string_view rest = text;
  const std::string_view scheme =
      ConsumeWhile(rest, [](char c) { return IsAsciiAlphanumeric(c) || Contains("+-.", c); });
  if (!ConsumePrefix(rest, ":")) return std::string();
  text = rest;
  return AsciiLower(scheme);
}

Result<UserInfo> ParseUserInfo(std::string_view text) {
  if (!std::ranges::all_of(text, [](char c) { return IsAllowed(c, kInWrittenUserInfo); })) {
    return Error("invalid userinfo");
  }
  const Halves halves = Cut(text, ":");
  UserInfo user;
  user.name = TRY(UnescapePath(halves.before));
  if (halves.found) user.password = TRY(UnescapePath(halves.after));
  return user;
}

// Where the colon before the port would be.
size_t EndOfHostname(std::string_view host) {
  if (host.starts_with('[') && Contains(host, ']')) return host.rfind(']') + 1;
  return std::min(host.rfind(':'), host.size());
}

Status CheckHost(std::string_view host) {
  if (host.starts_with('[') && !Contains(host, ']')) return Error("missing ']' in host");
  const std::string_view port = host.substr(EndOfHostname(host));
  if (!port.empty() && (port[0] != ':' || !std::ranges::all_of(port.substr(1), IsDigit))) {
    return Errorf("invalid port {} after host", Quote(port));
  }
  for (const char& c : host) {
    if (IsAscii(c) && !IsAllowed(c, kInHost)) {
      return Errorf("invalid character {} in host name", Quote({&c, 1}));
    }
  }

  // An escape may only introduce the zone of an IPv6 address, or stand for a byte beyond ASCII.
  TRY(CheckEscapes(host));
  for (size_t at = host.find('%'); at != kNowhere; at = host.find('%', at + 1)) {
    const std::string_view escape = host.substr(at, kEscapeLength);
    if (escape != "%25" && IsAscii(UnescapePathLeniently(escape).front())) {
      return Errorf("invalid URL escape {}", Quote(escape));
    }
  }
  return {};
}

Status ParseAuthority(std::string_view authority, Url& url) {
  const Halves halves = CutLast(authority, "@");
  url.host = halves.found ? halves.after : authority;
  TRY(CheckHost(url.host));
  if (halves.found) url.user = TRY(ParseUserInfo(halves.before));
  return {};
}

Result<Url> ParseParts(std::string_view text) {
  if (std::ranges::any_of(text, IsControl)) return Error("invalid control character in URL");

  Url url;
  const Halves fragment = Cut(text, "#");
  TRY(CheckEscapes(fragment.after));
  url.raw_fragment = EncodePercent(fragment.after, kInWrittenFragment);
  const Halves query = Cut(fragment.before, "?");
  url.raw_query = query.after;
  std::string_view rest = query.before;
  url.scheme = TRY(ConsumeScheme(rest));

  if (!rest.starts_with('/') && !url.scheme.empty()) {
    url.opaque = rest;
    return url;
  }
  if (Contains(Cut(rest, "/").before, ':')) {
    return Error("first path segment in URL cannot contain colon");
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && ConsumePrefix(rest, "//")) {
    TRY(ParseAuthority(ConsumeWhile(rest, [](char c) { return c != '/'; }), url));
  }
  TRY(CheckEscapes(rest));
  url.raw_path = EscapeWrittenPath(rest);
  return url;
}

std::string RemoveDotSegments(std::string_view path) {
  if (path.empty()) return {};
  const std::vector<std::string> segments = Split(TrimPrefix(path, "/"), "/");
  std::vector<std::string_view> kept;
  for (const std::string& segment : segments) {
    if (segment == ".." && !kept.empty()) kept.pop_back();
    if (segment != "." && segment != "..") kept.push_back(segment);
  }
  if (segments.back() == "." || segments.back() == "..") kept.emplace_back();
  return "/" + Join(kept, "/");
}

}  // namespace

std::string EscapeSegment(std::string_view text) { return EncodePercent(text, kInSegment); }

std::string EscapePath(std::string_view text) { return EncodePercent(text, kInPath); }

std::string EscapeQuery(std::string_view text) {
  return ReplaceAll(EncodePercent(text, " "), " ", "+");
}

std::string EscapeWrittenPath(std::string_view path) { return EncodePercent(path, kInWrittenPath); }

Result<std::string> UnescapePath(std::string_view text) {
  TRY(CheckEscapes(text));
  return UnescapePathLeniently(text);
}

Result<std::string> UnescapeQuery(std::string_view text) {
  TRY(CheckEscapes(text));
  return UnescapeQueryLeniently(text);
}

std::string UnescapePathLeniently(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  while (!text.empty()) {
    const bool escaped = BeginsWithEscape(text);
    decoded +=
        escaped ? static_cast<char>(HexDigitValue(text[1]) * 16 + HexDigitValue(text[2])) : text[0];
    text.remove_prefix(escaped ? kEscapeLength : 1);
  }
  return decoded;
}

std::string UnescapeQueryLeniently(std::string_view text) {
  return UnescapePathLeniently(ReplaceAll(text, "+", " "));
}

Result<Url> Url::Parse(std::string_view text) {
  return TRY(ParseParts(text), "parse {}", Quote(text));
}

std::string Url::Hostname() const {
  const std::string_view name = std::string_view(host).substr(0, EndOfHostname(host));
  return UnescapePathLeniently(TrimSuffix(TrimPrefix(name, "["), "]"));
}

std::string Url::Port() const {
  return std::string(TrimPrefix(std::string_view(host).substr(EndOfHostname(host)), ":"));
}

std::string Url::Path() const { return UnescapePathLeniently(raw_path); }

void Url::SetPath(std::string_view path) { raw_path = EscapePath(path); }

std::string Url::Target() const {
  std::string target = raw_path.starts_with('/') ? raw_path : "/" + raw_path;
  if (!raw_query.empty()) target += "?" + raw_query;
  return target;
}

std::string Url::ToString() const {
  std::string text = scheme.empty() ? "" : scheme + ":";
  const bool has_authority = !host.empty() || user.has_value();
  if (has_authority || (!scheme.empty() && !raw_path.empty())) text += "//";
  if (user) {
    text += EncodePercent(user->name, kInUserInfo);
    if (user->password) text += ":" + EncodePercent(*user->password, kInUserInfo);
    text += '@';
  }
  text += host;
  if (has_authority && !raw_path.empty() && !raw_path.starts_with('/')) text += '/';
  text += opaque.empty() ? raw_path : opaque;
  if (!raw_query.empty()) text += "?" + raw_query;
  if (!raw_fragment.empty()) text += "#" + raw_fragment;
  return text;
}

std::string RedactPasswords(std::string_view text) {
  std::string redacted;
  while (true) {
    const size_t scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) break;
    const size_t authority = scheme_end + 3;
    redacted.append(text.substr(0, authority));
    text.remove_prefix(authority);
    // The authority ends at the path, or where a quoted or written URL ends. A URL typed as it is,
    // which may be why it does not parse, can have "/", "?" or "#" in its password: then the last
    // "@" of the URL ends the password, which hides a path's "@" too rather than show a password.
    const std::string_view url = text.substr(0, text.find_first_of(" \t\r\n\"'"));
    size_t at = url.substr(0, url.find_first_of("/?#")).rfind('@');
    if (at == std::string_view::npos) at = url.rfind('@');
    const size_t colon = text.substr(0, at == std::string_view::npos ? 0 : at).find(':');
    if (at != std::string_view::npos && colon != std::string_view::npos) {
      redacted.append(text.substr(0, colon + 1)).append("xxxxx");
      text.remove_prefix(at);
    }
  }
  return redacted.append(text);
}

std::string Url::Redacted() const {
  Url shown = *this;
  if (shown.user && shown.user->password) shown.user->password = "xxxxx";
  return shown.ToString();
}

Url Url::Resolve(const Url& reference) const {
  Url resolved = reference;
  if (reference.scheme.empty()) resolved.scheme = scheme;
  if (reference.scheme.empty() && reference.host.empty() && !reference.user) {
    resolved.user = user;
    resolved.host = host;
    if (reference.raw_path.empty()) {
      resolved.raw_path = raw_path;
      if (reference.raw_query.empty()) resolved.raw_query = raw_query;
    } else if (!reference.raw_path.starts_with('/')) {
      resolved.raw_path = raw_path.substr(0, raw_path.rfind('/') + 1) + reference.raw_path;
    }
  }
  resolved.raw_path = RemoveDotSegments(resolved.raw_path);
  return resolved;
}

bool IsHostLabel(std::string_view text) {
  constexpr size_t kLongestLabel = 63;
  return !text.empty() && text.size() <= kLongestLabel && text.front() != '-' &&
         text.back() != '-' && std::all_of(text.begin(), text.end(), [](char c) {
           return IsAsciiAlphanumeric(c) || c == '-';
         });
}

namespace {

std::string EffectivePort(const Url& url) {
  const std::string port = url.Port();
  if (!port.empty()) return port;
  return url.scheme == "https" ? "443" : "80";
}

}  // namespace

bool IsSameSecureServer(const Url& from, const Url& to) {
  return to.scheme == "https" && EqualsIgnoreCase(to.Hostname(), from.Hostname()) &&
         EffectivePort(to) == EffectivePort(from);
}

}  // namespace velmor::net
