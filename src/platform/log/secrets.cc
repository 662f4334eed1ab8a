#include "platform/log/secrets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "base/text.h"
#include "net/url.h"

namespace velmor::log {
namespace {

constexpr size_t kNowhere = std::string_view::npos;
constexpr size_t kEscapeSize = 6;  // \uXXXX

// Shorter ones are too common in other words.
constexpr size_t kLeastBearerTokenSize = 8;

// The last part of kTemporaryUrlPath, with the slashes around it.
constexpr std::string_view kTemporaryUrlSegment = "/tempurl/";
static_assert(kTemporaryUrlPath.ends_with(kTemporaryUrlSegment));

struct Span {
  size_t begin = 0;
  size_t end = 0;
};

// Each rule names a text that every secret of its kind stands next to, and finds the secret of
// the occurrence of that text at `at` (its size is `marker_size`), if there is one. Most entries
// hold no quote at all, which is one quick search in place of a search for each JSON key.
struct Rule {
  std::string_view marker;
  std::optional<Span> (*find)(std::string_view text, size_t at, size_t marker_size);
  char needs = '\0';  // A character without which the rule finds nothing.
  // Whether the marker, then in lower case, counts in any letter case. Records are read with keys
  // in any case, so "PASSWORD" is a password as much as "password" is, and header names have no
  // case either.
  bool any_case = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlank(text[at])) ++at;
  return at;
}

// Skips a double quote at `at`, or one with a backslash before it; tells which was there.
bool SkipQuote(std::string_view text, size_t& at, bool& escaped) {
  escaped = text.substr(at).starts_with("\\\"");
  if (escaped) {
    at += 2;
    return true;
  }
  if (at < text.size() && text[at] == '"') {
    ++at;
    return true;
  }
  return false;
}

// Where a value that runs up to one of `stops`, or to a control or the end, ends.
size_t EndOfValue(std::string_view text, size_t at, std::string_view stops) {
  while (at < text.size() && !IsAsciiControl(text[at]) && !Contains(stops, text[at])) ++at;
  return at;
}

std::optional<Span> NonEmpty(size_t begin, size_t end) {
  if (end <= begin) return std::nullopt;
  return Span{begin, end};
}

// "password": "abc" and, quoted in a text, \"password\": \"abc\".
std::optional<Span> JsonValue(std::string_view text, size_t at, size_t marker_size) {
  bool escaped = false;
  size_t next = at + marker_size;
  if (!SkipQuote(text, next, escaped)) return std::nullopt;
  next = SkipBlanks(text, next);
  if (next >= text.size() || text[next] != ':') return std::nullopt;
  next = SkipBlanks(text, next + 1);
  if (!SkipQuote(text, next, escaped)) return std::nullopt;

  const size_t begin = next;
  if (escaped) {
    const size_t end = text.find("\\\"", begin);
    return Span{begin, end == kNowhere ? text.size() : end};
  }
  size_t end = begin;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  return Span{begin, std::min(end, text.size())};
}

// The endings, in lower case, of the JSON keys whose values are secrets; the rules below look for
// each in a key as it is written.
constexpr std::array<std::string_view, 7> kSecretKeyEndings = {
    "assword", "pwd", "oken", "ecret", "credential", "rivatekey", "pikey"};

// A key written with an escape, as "passw\u006frd", is the key that a JSON decoder reads, and its
// value a secret when that key is one. `at` is the backslash of an escape.
std::optional<Span> EscapedKeyValue(std::string_view text, size_t at, size_t /*marker_size*/) {
  const size_t open = text.rfind('"', at);
  if (open == kNowhere || (open > 0 && text[open - 1] == '\\')) return std::nullopt;
  std::string key;
  size_t close = open + 1;
  for (; close < text.size() && text[close] != '"'; ++close) {
    if (text[close] != '\\') {
      key += AsciiLower(text[close]);
      continue;
    }
    if (close + 1 >= text.size()) return std::nullopt;
    if (text[close + 1] != 'u') {
      key += text[++close];
      continue;
    }
    unsigned unit = 0;
    const char* digits = text.data() + close + 2;
    if (close + kEscapeSize > text.size() ||
        std::from_chars(digits, digits + 4, unit, 16).ptr != digits + 4) {
      return std::nullopt;
    }
    key += unit < 0x80 ? AsciiLower(static_cast<char>(unit)) : '?';
    close += kEscapeSize - 1;
  }
  if (close >= text.size() || std::ranges::none_of(kSecretKeyEndings, [&](std::string_view ending) {
        return key.ends_with(ending);
      })) {
    return std::nullopt;
  }
  return JsonValue(text, close, 0);
}

// A "%" starts a character that a client encoded, which the server reads as any other.
bool IsNameCharacter(char c) {
  return IsAsciiAlphanumeric(c) || c == '_' || c == '-' || c == '.' || c == '%';
}

bool IsSecretName(std::string_view name) {
  constexpr std::array<std::string_view, 9> kEndings = {"password", "passwd",     "pwd",
                                                        "token",    "secret",     "apikey",
                                                        "api_key",  "credential", "signature"};
  return EqualsIgnoreCase(name, "key") || EqualsIgnoreCase(name, "sig") ||
         std::ranges::any_of(
             kEndings, [&](std::string_view ending) { return EndsWithIgnoreCase(name, ending); });
}

// "?access_token=abc&x=1", "user=u&password=abc", password="abc".
std::optional<Span> ParameterValue(std::string_view text, size_t at, size_t /*marker_size*/) {
  size_t name_begin = at;
  while (name_begin > 0 && IsNameCharacter(text[name_begin - 1])) --name_begin;
  if (name_begin > 0 && !Contains("?&; ,([{\"", text[name_begin - 1])) return std::nullopt;
  const std::string_view name = text.substr(name_begin, at - name_begin);
  if (!IsSecretName(Contains(name, '%') ? net::UnescapeQueryLeniently(name) : name)) {
    return std::nullopt;
  }

  const size_t begin = at + 1;
  if (begin < text.size() && text[begin] == '"') {
    const size_t end = text.find('"', begin + 1);
    return NonEmpty(begin + 1, end == kNowhere ? text.size() : end);
  }
  return NonEmpty(begin, EndOfValue(text, begin, "&;# \"'<>),"));
}

// Where the value of a header begins, as in "Name: value" or "Name":"value"; tells whether it is
// quoted with a backslash before the quote.
std::optional<size_t> HeaderValueBegin(std::string_view text, size_t at, bool& escaped) {
  SkipQuote(text, at, escaped);
  at = SkipBlanks(text, at);
  if (at >= text.size() || (text[at] != ':' && text[at] != '=')) return std::nullopt;
  at = SkipBlanks(text, at + 1);
  SkipQuote(text, at, escaped);
  return at;
}

std::optional<Span> HeaderValue(std::string_view text, size_t begin, bool escaped,
                                std::string_view stops) {
  const size_t end = escaped ? text.find("\\\"", begin) : EndOfValue(text, begin, stops);
  return NonEmpty(begin, end == kNowhere ? text.size() : end);
}

// "Authorization: Basic dXNlcjpwYXNz", "Authorization":"Bearer abc".
std::optional<Span> AuthorizationValue(std::string_view text, size_t at, size_t marker_size) {
  bool escaped = false;
  std::optional<size_t> next = HeaderValueBegin(text, at + marker_size, escaped);
  if (!next) return std::nullopt;
  // The word that names the scheme tells what kind of credentials follow, not what they are.
  size_t scheme_end = *next;
  while (scheme_end < text.size() && IsAsciiAlphanumeric(text[scheme_end])) ++scheme_end;
  if (scheme_end > *next && scheme_end < text.size() && text[scheme_end] == ' ') {
    next = scheme_end + 1;
  }
  return HeaderValue(text, *next, escaped, "\"&,");
}

// "Cookie: session=abc; theme=dark", "Set-Cookie: session=abc; Path=/": a session opens as much
// as a password does.
std::optional<Span> CookieValue(std::string_view text, size_t at, size_t marker_size) {
  bool escaped = false;
  const std::optional<size_t> begin = HeaderValueBegin(text, at + marker_size, escaped);
  if (!begin) return std::nullopt;
  return HeaderValue(text, *begin, escaped, "\"");
}

std::optional<Span> BearerToken(std::string_view text, size_t at, size_t marker_size) {
  const size_t begin = at + marker_size;
  const size_t end = EndOfValue(text, begin, " \"'&,;<>()[]{}\\");
  if (end - begin < kLeastBearerTokenSize) return std::nullopt;
  return Span{begin, end};
}

// The byte that a server reads at `at` of a path, in lower case, where "%" and two hexadecimal
// digits stand for one, and so does "\/", as JSON may write a slash; '\0' at the end. Moves `at`
// past what it read.
char ReadPathByte(std::string_view text, size_t& at) {
  if (at >= text.size()) return '\0';
  if (text.substr(at).starts_with("\\/")) {
    at += 2;
    return '/';
  }
  if (text[at] == '%' && at + 2 < text.size() && IsHexDigit(text[at + 1]) &&
      IsHexDigit(text[at + 2])) {
    const int value = HexDigitValue(text[at + 1]) * 16 + HexDigitValue(text[at + 2]);
    at += 3;
    return AsciiLower(static_cast<char>(value));
  }
  return AsciiLower(text[at++]);
}

bool ReadPath(std::string_view text, size_t& at, std::string_view expected) {
  return std::ranges::all_of(expected, [&](char c) { return ReadPathByte(text, at) == c; });
}

// "/api/v1/tempurl/8f2c41d0" as a client may also write it and the server still take it, or
// nearly: any letter in another case, any character percent-encoded, "/" repeated or followed by
// "./", and any route before it, as a proxy in front may add.
std::optional<Span> TemporaryUrlSegment(std::string_view text, size_t at, size_t /*marker_size*/) {
  size_t next = at;
  if (!ReadPath(text, next, kTemporaryUrlSegment)) return std::nullopt;
  while (true) {
    size_t after = next;
    const char c = ReadPathByte(text, after);
    if (c != '/' && (c != '.' || ReadPathByte(text, after) != '/')) break;
    next = after;
  }
  return NonEmpty(next, EndOfValue(text, next, "/?# \"'<>\\"));
}

// From "-----BEGIN PRIVATE KEY-----" (or a named kind of it) to the matching end.
std::optional<Span> PemBody(std::string_view text, size_t at, size_t marker_size) {
  const size_t begin = at + marker_size;
  const size_t end = text.find("-----END", begin);
  return NonEmpty(begin, end == kNowhere ? text.size() : end);
}

constexpr std::array<Rule, 15> kRules = {{
    {"assword", JsonValue, '"', true},
    {"pwd", JsonValue, '"', true},
    {"oken", JsonValue, '"', true},
    {"ecret", JsonValue, '"', true},
    {"credential", JsonValue, '"', true},
    {"rivatekey", JsonValue, '"', true},
    {"pikey", JsonValue, '"', true},
    {"\\u", EscapedKeyValue, '"'},
    {"=", ParameterValue},
    {"uthorization", AuthorizationValue, '\0', true},
    {"ookie", CookieValue, '\0', true},
    {"Bearer ", BearerToken},
    {"/", TemporaryUrlSegment},
    {"%2", TemporaryUrlSegment},  // "%2F", a slash that a client encoded.
    {"PRIVATE KEY-----", PemBody},
}};

// Some programs hide secrets in a way of their own, such as a row of stars.
bool IsHidden(std::string_view secret) {
  return !secret.empty() && std::ranges::all_of(secret, [](char c) { return c == '*'; });
}

// Finds the rule's marker in `searched`, which is `text` or its copy in lower case, with the
// positions of `text`.
std::optional<std::string> Apply(const Rule& rule, std::string_view text,
                                 std::string_view searched) {
  std::optional<std::string> hidden;
  size_t done = 0;  // What of `text` has gone into `hidden`.
  for (size_t at = searched.find(rule.marker); at != kNowhere;
       at = searched.find(rule.marker, at + 1)) {
    if (at < done) continue;
    const std::optional<Span> secret = rule.find(text, at, rule.marker.size());
    if (!secret || secret->begin < done ||
        IsHidden(text.substr(secret->begin, secret->end - secret->begin)))
      continue;
    if (!hidden) hidden.emplace().reserve(text.size());
    hidden->append(text.substr(done, secret->begin - done)).append(kHiddenSecret);
    done = secret->end;
  }
  if (hidden) hidden->append(text.substr(done));
  return hidden;
}

}  // namespace

std::optional<std::string> HideSecrets(std::string_view text) {
  std::optional<std::string> hidden;
  // The text as it stands, in lower case, for the rules whose markers count in any case: made
  // once, and again only after a rule has changed the text. Every entry is looked at, and nine
  // rules ask for it.
  std::string lowered;
  bool lowered_is_current = false;
  for (const Rule& rule : kRules) {
    const std::string_view current = hidden ? *hidden : text;
    if (rule.needs != '\0' && !Contains(current, rule.needs)) continue;
    if (rule.any_case && !lowered_is_current) {
      lowered = AsciiLower(current);
      lowered_is_current = true;
    }
    if (std::optional<std::string> applied =
            Apply(rule, current, rule.any_case ? std::string_view(lowered) : current)) {
      hidden = std::move(applied);
      lowered_is_current = false;
    }
  }
  const std::string_view current = hidden ? *hidden : text;
  if (Contains(current, "://") && Contains(current, '@')) {
    if (std::string redacted = net::RedactPasswords(current); redacted != current) {
      hidden = std::move(redacted);
    }
  }
  return hidden;
}

}  // namespace velmor::log
