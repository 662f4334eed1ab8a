/*
 * Handles text as ASCII bytes or as UTF-8 characters: tests and comparisons, trimming, cutting and
 * splitting, and escaping for display and back. The trimming and consuming functions return views
 * into the caller's text and copy nothing, so their results last no longer than its buffer.
 * Functions that take the view by reference drop what they have read from its front, and the
 * decoding loops work likewise: take a character, act on it, remove its bytes. Quote and Unquote
 * share the pair of escape tables below.
 */
#include "base/text.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "base/utf8.h"

namespace velmor {
namespace {

constexpr size_t kNowhere = std::string_view::npos;

// Characters with an escape of one letter, and those letters.
constexpr std::string_view kEscaped = "\a\b\f\n\r\t\v\\";
// Paired with kEscaped by position, so both must keep the same order and length: index 2 is the
// form feed there and 'f' here.
constexpr std::string_view kEscapeLetters = "abfnrtv\\";

void AppendQuoted(std::string& out, utf8::Character character, std::string_view bytes,
                  bool ascii_only) {
  // The order of the cases matters. An invalid byte has no code to go by, so it is written as its
  // raw value, and the quote and backslash, which are printable, must be caught before the case
  // that copies characters unchanged.
  const auto code = static_cast<uint32_t>(character.code);
  if (!character.valid) {
    out += fmt::format("\\x{:02x}", static_cast<uint8_t>(bytes[0]));
  } else if (code == '"') {
    out += "\\\"";
  } else if (const size_t index = kEscaped.find(bytes[0]); index != kNowhere) {
    // Only ASCII gets here: the first byte of a longer character is above 0x7F and so not in the
    // table.
    out += '\\';
    out += kEscapeLetters[index];
  } else if (utf8::IsPrintable(character.code) && (code < 0x80 || !ascii_only)) {
    out += bytes;
  } else if (code < 0x80) {
    out += fmt::format("\\x{:02x}", code);
  } else if (code < 0x10000) {
    out += fmt::format("\\u{:04x}", code);
  } else {
    out += fmt::format("\\U{:08x}", code);
  }
}

// Reads exactly `digits` digits, or fails and leaves `text` as it was. Octal "101" goes through 1
// and 8 to 65; an '8' in it fails, being no digit of that base. Eight hex digits just fill the 32
// bits.
std::optional<uint32_t> ConsumeCode(std::string_view& text, size_t digits, int base) {
  if (text.size() < digits) return std::nullopt;
  uint32_t code = 0;
  for (const char c : text.substr(0, digits)) {
    const int digit = HexDigitValue(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    code = code * base + digit;
  }
  text.remove_prefix(digits);
  return code;
}

// Moves the escape at the start of `text`, whose backslash is already gone, to `out`.
bool ConsumeEscape(std::string_view& text, char quote, std::string& out) {
  if (text.empty()) return false;
  const char letter = text[0];
  // An octal escape has no letter in front: its first digit is part of the number and must stay
  // for ConsumeCode.
  if (!IsDigit(letter)) text.remove_prefix(1);

  if (letter == 'x' || IsDigit(letter)) {
    const auto byte = letter == 'x' ? ConsumeCode(text, 2, 16) : ConsumeCode(text, 3, 8);
    // Three octal digits reach 511, so \377 is the last that fits a byte and \400 is refused.
    if (!byte || *byte > 0xFF) return false;
    out += static_cast<char>(*byte);
  } else if (letter == 'u' || letter == 'U') {
    const auto code = ConsumeCode(text, letter == 'u' ? 4 : 8, 16);
    // Eight digits can spell numbers that are no character, so the code is checked before it is
    // encoded.
    if (!code || !utf8::IsValidCode(*code)) return false;
    utf8::Append(out, *code);
  } else if (letter == quote) {
    // Only the quote that encloses the text may be escaped: \' is an error within double quotes,
    // and \" within single ones.
    out += quote;
  } else if (const size_t index = kEscapeLetters.find(letter); index != kNowhere) {
    out += kEscaped[index];
  } else {
    return false;
  }
  return true;
}

// The flag tells a missing separator from one at the very end: "key" and "key=" cut at "=" both
// give "key" and an empty second half, but only the latter gives true.
Halves CutAt(std::string_view text, size_t position, size_t length) {
  if (position == kNowhere) return {text, {}, false};
  return {text.substr(0, position), text.substr(position + length), true};
}

}  // namespace

bool IsAllDigits(std::string_view text) {
  // all_of is true of an empty range, hence the separate test.
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

bool HasAsciiControl(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return IsAsciiControl(c); });
}

bool HasLineBreakOrNul(std::string_view text) {
  // The length is spelled out because the set contains a NUL, at which a view made from the bare
  // literal would end.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

bool StartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  // substr() stops at the end of `text`, so a longer prefix is compared with a shorter piece and
  // found unequal.
  return EqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
  // The size is tested first, as the subtraction would wrap around for a suffix longer than the
  // text.
  return text.size() >= suffix.size() &&
         EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

// An ASCII byte is tested as it stands, sparing the decoding that other characters need.
std::string_view TrimSpace(std::string_view text) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for ASCII without the
  // cast.
  const auto is_ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  while (!text.empty()) {
    if (is_ascii(text.front())) {
      if (!IsAsciiSpace(text.front())) break;
      text.remove_prefix(1);
      continue;
    }
    const utf8::Character first = utf8::DecodeFirst(text);
    if (!utf8::IsSpace(first.code)) break;
    text.remove_prefix(first.size);
  }
  while (!text.empty()) {
    if (is_ascii(text.back())) {
      if (!IsAsciiSpace(text.back())) break;
      text.remove_suffix(1);
      continue;
    }
    const utf8::Character last = utf8::DecodeLast(text);
    if (!utf8::IsSpace(last.code)) break;
    text.remove_suffix(last.size);
  }
  return text;
}

// `bytes` is a set, not a sequence: trimming "xyabyx" by "xy" gives "ab". Its bytes count singly,
// so a character of several bytes in it could cut others apart.
std::string_view Trim(std::string_view text, std::string_view bytes) {
  return TrimRight(TrimLeft(text, bytes), bytes);
}

std::string_view TrimLeft(std::string_view text, std::string_view bytes) {
  // With nothing left to keep the search gives npos, for which substr() would throw; min() turns
  // it into the end of the text.
  return text.substr(std::min(text.find_first_not_of(bytes), text.size()));
}

std::string_view TrimRight(std::string_view text, std::string_view bytes) {
  const size_t last = text.find_last_not_of(bytes);
  return text.substr(0, last == kNowhere ? 0 : last + 1);
}

std::string_view TrimPrefix(std::string_view text, std::string_view prefix) {
  ConsumePrefix(text, prefix);
  return text;
}

std::string_view TrimSuffix(std::string_view text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

bool ConsumePrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::string_view ConsumeWhile(std::string_view& text, bool (*accept)(char)) {
  const std::string_view run(text.begin(), std::find_if_not(text.begin(), text.end(), accept));
  text.remove_prefix(run.size());
  return run;
}

// Cuts at the first separator, CutLast at the last: "a.b.c" gives "a" and "b.c" here, "a.b" and
// "c" there.
Halves Cut(std::string_view text, std::string_view separator) {
  return CutAt(text, text.find(separator), separator.size());
}

Halves CutLast(std::string_view text, std::string_view separator) {
  return CutAt(text, text.rfind(separator), separator.size());
}

// Visits at most `limit` pieces, the last of which takes the rest uncut: "a,b,c" with a limit of 2
// gives "a" and "b,c". An empty separator splits into characters. Empty text is one empty piece,
// or none if the separator is empty too. A `visit` that returns false ends the walk.
void ForEachPiece(std::string_view text, std::string_view separator, size_t limit,
                  const std::function<bool(std::string_view)>& visit) {
  if (limit == 0 || (separator.empty() && text.empty())) return;

  for (size_t pieces = 1; pieces < limit; ++pieces) {
    const size_t end = separator.empty() ? utf8::DecodeFirst(text).size : text.find(separator);
    // True when no separator is left, npos being the largest size, and at the last character when
    // the separator is empty; the final visit takes that one. A separator at the very end does not
    // stop here, so "a," gives "a" and an empty piece.
    if (end >= text.size()) break;
    if (!visit(text.substr(0, end))) return;
    text.remove_prefix(end + separator.size());
  }
  visit(text);
}

std::vector<std::string> Split(std::string_view text, std::string_view separator, size_t limit) {
  std::vector<std::string> pieces;
  ForEachPiece(text, separator, limit, [&pieces](std::string_view piece) {
    pieces.emplace_back(piece);
    return true;
  });
  return pieces;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  bool in_word = false;
  while (!text.empty()) {
    const utf8::Character character = utf8::DecodeFirst(text);
    const bool is_space = utf8::IsSpace(character.code);
    if (!is_space) {
      // A word starts only after a space or at the beginning, so runs of spaces leave no empty
      // words.
      if (!in_word) words.emplace_back();
      words.back() += text.substr(0, character.size);
    }
    in_word = !is_space;
    text.remove_prefix(character.size);
  }
  return words;
}

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at 0 each time without shortening `text`, and the loop would
  // not end.
  if (from.empty()) return std::string(text);
  std::string replaced;
  replaced.reserve(text.size());
  for (size_t at = text.find(from); at != kNowhere; at = text.find(from)) {
    // What is put in is not searched again: replacing "aa" by "a" in "aaa" gives "aa".
    replaced.append(text.substr(0, at)).append(to);
    text.remove_prefix(at + from.size());
  }
  replaced += text;
  return replaced;
}

std::string Repeat(std::string_view text, size_t count) {
  std::string repeated;
  if (text.empty()) return repeated;
  repeated.reserve(text.size() * count);
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

std::string Quote(std::string_view text, bool ascii_only) {
  std::string quoted = "\"";
  while (!text.empty()) {
    const utf8::Character character = utf8::DecodeFirst(text);
    AppendQuoted(quoted, character, text.substr(0, character.size), ascii_only);
    text.remove_prefix(character.size);
  }
  quoted += '"';
  return quoted;
}

// For reading, not for reversing: backslashes and quotes go in as they stand, so a line feed and a
// backslash followed by 'n' look the same afterwards.
void AppendEscapedControls(std::string& out, std::string_view text) {
  // Runs of printable ASCII, by far the most of any log, go in at once.
  const auto is_plain = [](char c) { return c >= ' ' && c <= '~'; };
  while (!text.empty()) {
    const auto special = std::ranges::find_if_not(text, is_plain);
    out.append(text.begin(), special);
    text.remove_prefix(static_cast<size_t>(special - text.begin()));
    if (text.empty()) break;

    const utf8::Character character = utf8::DecodeFirst(text);
    const auto code = static_cast<uint32_t>(character.code);
    if (!character.valid) {
      out += fmt::format("\\x{:02x}", static_cast<uint8_t>(text[0]));
    } else if (code == '\n') {
      out += "\\n";
    } else if (code == '\r') {
      out += "\\r";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code < 0x80) {
      // Printable ASCII has gone in above, so this is left with control characters and DEL: 0x1B
      // becomes \x1b.
      out += fmt::format("\\x{:02x}", code);
    } else if (code < 0xA0 || code == 0x2028 || code == 0x2029) {
      // The line and paragraph separators end a line for many readers of a log.
      out += fmt::format("\\u{:04x}", code);
    } else {
      out += text.substr(0, character.size);
    }
    text.remove_prefix(character.size);
  }
}

std::string EscapeControls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  AppendEscapedControls(escaped, text);
  return escaped;
}

Result<std::string> Unquote(std::string_view quoted) {
  const auto invalid = [] { return Error("invalid syntax"); };
  // A lone quote is both first and last, so the size has to be tested as well.
  if (quoted.size() < 2 || quoted.front() != quoted.back()) return invalid();
  const char quote = quoted.front();
  std::string_view rest = quoted.substr(1, quoted.size() - 2);
  // Between backquotes a backslash is an ordinary character, and only carriage returns are
  // dropped. With another backquote inside, the text falls through to the next test and is
  // refused.
  if (quote == '`' && !Contains(rest, '`')) return ReplaceAll(rest, "\r", "");
  if (quote != '"' && quote != '\'') return invalid();

  std::string text;
  while (!rest.empty()) {
    const char c = rest[0];
    rest.remove_prefix(1);
    // The closing quote is already off, so a bare one here would have ended the text early.
    if (c == quote || c == '\n') return invalid();
    if (c != '\\') {
      text += c;
    } else if (!ConsumeEscape(rest, quote, text)) {
      return invalid();
    }
  }
  if (quote == '\'' && utf8::Length(text) > 1) return invalid();
  return text;
}

}  // namespace velmor
