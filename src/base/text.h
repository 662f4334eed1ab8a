// Everyday operations on texts. Texts are bytes, normally UTF-8; what depends on Unicode's tables
// (letter case beyond ASCII, categories) is in base/utf8.h. A returned view points into the input.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsAsciiLetter(char c) { return IsAsciiLower(c) || IsAsciiUpper(c); }
constexpr bool IsAsciiAlphanumeric(char c) { return IsAsciiLetter(c) || IsDigit(c); }
constexpr bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char AsciiLower(char c) { return IsAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return IsAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c; }

// The value of a hexadecimal digit of either case, or -1.
constexpr int HexDigitValue(char c) {
  if (IsDigit(c)) return c - '0';
  const char lower = AsciiLower(c);
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}
constexpr bool IsHexDigit(char c) { return HexDigitValue(c) >= 0; }

// Whether `text` is one or more decimal digits.
bool IsAllDigits(std::string_view text);

// NUL to US and DEL: the bytes that end or split a line, a field or an argument somewhere.
constexpr bool IsAsciiControl(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
}
bool HasAsciiControl(std::string_view text);

// Whether `text` holds CR, LF or NUL, after which a reader of lines or of C strings would see
// another value than the whole text.
bool HasLineBreakOrNul(std::string_view text);

// These change, or overlook the case of, ASCII letters only.
std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix);
bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix);

constexpr bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}
constexpr bool Contains(std::string_view text, char c) {
  return text.find(c) != std::string_view::npos;
}

// Removes Unicode white space from both ends.
std::string_view TrimSpace(std::string_view text);

// Each removes all of the `bytes` that it finds at the ends.
std::string_view Trim(std::string_view text, std::string_view bytes);
std::string_view TrimLeft(std::string_view text, std::string_view bytes);
std::string_view TrimRight(std::string_view text, std::string_view bytes);

// Each removes the affix once, if it is there.
std::string_view TrimPrefix(std::string_view text, std::string_view prefix);
std::string_view TrimSuffix(std::string_view text, std::string_view suffix);

// Removes `prefix` from `text`, and tells whether it was there.
bool ConsumePrefix(std::string_view& text, std::string_view prefix);

// Removes the leading run of bytes that `accept` takes from `text`, and gives it.
std::string_view ConsumeWhile(std::string_view& text, bool (*accept)(char));

// The text around the first, or last, separator. Without one, `before` is the whole text.
struct Halves {
  std::string_view before;
  std::string_view after;
  bool found = false;
};
Halves Cut(std::string_view text, std::string_view separator);
Halves CutLast(std::string_view text, std::string_view separator);

// The pieces between separators, empty ones included: "" gives one piece. With `limit` pieces, the
// last holds the rest. An empty separator splits between characters.
std::vector<std::string> Split(std::string_view text, std::string_view separator,
                               size_t limit = std::string_view::npos);
// The same pieces, one at a time, until `visit` gives false: for a caller that must stop early.
void ForEachPiece(std::string_view text, std::string_view separator, size_t limit,
                  const std::function<bool(std::string_view)>& visit);

// The pieces between runs of Unicode white space; none is empty.
std::vector<std::string> SplitWords(std::string_view text);

template <typename Texts = std::initializer_list<std::string_view>>
std::string Join(const Texts& texts, std::string_view separator) {
  std::string joined;
  std::string_view before;
  for (const auto& text : texts) {
    joined.append(before).append(text);
    before = separator;
  }
  return joined;
}

// Replaces each `from`, left to right. An empty `from` changes nothing.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

std::string Repeat(std::string_view text, size_t count);

// `text` in double quotes, as messages show it: quotes, backslashes, unprintable characters and
// invalid bytes are escaped (\", \n, \x00, \u00a0). `ascii_only` escapes every other non-ASCII
// character as well.
std::string Quote(std::string_view text, bool ascii_only = false);

// `text` as one line that still shows what it held, for a log: line feed, carriage return and tab
// become "\n", "\r" and "\t", the other ASCII controls and DEL "\x1b" and the like, the controls
// U+0080 to U+009F "\u0085" and the like, the line and paragraph separators "\u2028" and
// "\u2029", and each byte that is no part of valid UTF-8 "\xff" and the like. Everything else,
// backslashes included, stays as it is, so a text without controls comes back unchanged. Unlike
// Quote() this is not meant to be read back.
std::string EscapeControls(std::string_view text);
void AppendEscapedControls(std::string& out, std::string_view text);

// Reverses Quote(), and also reads octal escapes, one character in single quotes, and raw text in
// back quotes.
Result<std::string> Unquote(std::string_view quoted);

}  // namespace velmor
