/*
 * Rewrites the characters that have a meaning in HTML, scripts or style sheets as references or
 * numeric escapes, in one pass over the text that appends to a new string.
 */
#include "value/templates/escapes.h"

#include <fmt/core.h>

#include "base/text.h"
#include "base/utf8.h"

namespace velmor::templates {
namespace {

constexpr char32_t kFirstNonAscii = 0x80;
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

bool IsAmong(char32_t code, std::string_view bytes) {
  // The bound is tested first because the cast would cut a larger code down: U+0122 would pass for
  // the quote 0x22.
  return code < kFirstNonAscii && Contains(bytes, static_cast<char>(code));
}

std::string_view NamedReference(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\0':
      return utf8::kReplacementText;
    default:
      return {};
  }
}

}  // namespace

std::string EscapeHtml(std::string_view text, std::string_view also) {
  std::string escaped;
  for (const char c : text) {
    if (const std::string_view named = NamedReference(c); !named.empty()) {
      escaped += named;
    } else if (c == '"' || c == '\'' || Contains(also, c)) {
      escaped += fmt::format("&#{};", int{c});
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string EscapeScriptString(std::string_view text, std::string_view also) {
  std::string escaped;
  for (const char32_t code : utf8::Decode(text)) {
    const bool breaks_line = code < ' ' || code == kLineSeparator || code == kParagraphSeparator;
    if (breaks_line || IsAmong(code, "\"'`\\/<>&${") || IsAmong(code, also)) {
      escaped += fmt::format("\\u{:04x}", uint32_t{code});
    } else {
      utf8::Append(escaped, code);
    }
  }
  return escaped;
}

std::string EscapeStyleString(std::string_view text) {
  std::string escaped;
  for (const char32_t code : utf8::Decode(text)) {
    if (code < ' ' || IsAmong(code, "\"'\\/<>&():;{}")) {
      // The blank ends the escape. Without it, a quote followed by "a" would read as the single
      // number 22a.
      escaped += fmt::format("\\{:x} ", uint32_t{code});
    } else {
      utf8::Append(escaped, code);
    }
  }
  return escaped;
}

}  // namespace velmor::templates
