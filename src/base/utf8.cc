/*
 * Decodes, writes, repairs and classifies UTF-8 with the help of utf8proc, keeping no state
 * between calls. The loops over text take one character at a time from DecodeFirst, which reports
 * a size of at least one byte for any text that is not empty, so they also end on malformed input.
 * Append is the counterpart that writes a single code. The case and category functions work on
 * codes, and the functions on whole texts are built from them.
 */
#include "base/utf8.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace velmor::utf8 {
namespace {

constexpr size_t kLongestSequence = 4;
// One byte wide, so decoding resumes at the very next byte. The flag tells it from a replacement
// character that was really in the text.
constexpr Character kInvalidByte{kReplacement, 1, false};
constexpr char32_t kSharpS = 0xDF;

utf8proc_category_t Category(char32_t code) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(code));
}

// The result may be longer or shorter in bytes than `text`, as a mapped character can need another
// number of them; the reserved size is only a start.
std::string Map(std::string_view text, char32_t (*mapping)(char32_t)) {
  std::string mapped;
  mapped.reserve(text.size());
  while (!text.empty()) {
    const Character character = DecodeFirst(text);
    Append(mapped, mapping(character.code));
    text.remove_prefix(character.size);
  }
  return mapped;
}

// Going up first joins lower-case forms that share a capital: both Greek sigmas become the capital
// one and then the same small one.
char32_t Fold(char32_t code) { return ToLower(ToUpper(code)); }

}  // namespace

Character DecodeFirst(std::string_view text) {
  if (text.empty()) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (bytes[0] < 0x80) return {bytes[0], 1, true};

  utf8proc_int32_t code = 0;
  const auto size = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size()), &code);
  // Malformed and truncated sequences give a negative size.
  if (size <= 0) return kInvalidByte;
  return {static_cast<char32_t>(code), static_cast<size_t>(size), true};
}

Character DecodeLast(std::string_view text) {
  if (text.empty()) return {};
  // Tries longer and longer endings, since a continuation byte does not decode by itself.
  for (size_t size = 1; size <= kLongestSequence && size <= text.size(); ++size) {
    const Character character = DecodeFirst(text.substr(text.size() - size));
    // The character found must reach the end of the text. With "a" and a stray continuation byte,
    // two bytes decode as "a" of size 1, so the last byte is the invalid one.
    if (character.valid) return character.size == size ? character : kInvalidByte;
  }
  return kInvalidByte;
}

std::u32string Decode(std::string_view text) {
  std::u32string codes;
  while (!text.empty()) {
    const Character character = DecodeFirst(text);
    codes += character.code;
    text.remove_prefix(character.size);
  }
  return codes;
}

void Append(std::string& text, char32_t code) {
  if (code < 0x80) {
    text += static_cast<char>(code);
    return;
  }
  // Replaced before encoding, so the text never receives an invalid code and the four bytes
  // suffice.
  if (!IsValidCode(code)) code = kReplacement;
  std::array<uint8_t, kLongestSequence> bytes{};
  const auto size = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code), bytes.data());
  text.append(reinterpret_cast<const char*>(bytes.data()), static_cast<size_t>(size));
}

std::string Encode(std::u32string_view codes) {
  std::string text;
  for (const char32_t code : codes) Append(text, code);
  return text;
}

bool IsValid(std::string_view text) {
  while (!text.empty()) {
    const Character character = DecodeFirst(text);
    if (!character.valid) return false;
    text.remove_prefix(character.size);
  }
  return true;
}

// A character that decodes is its own bytes again, so only the others are written anew.
std::string Repair(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  while (!text.empty()) {
    // Finds the first byte that is not ASCII, so that a whole run of ASCII is copied at once.
    const auto ascii = std::ranges::find_if(text, [](char c) { return (c & 0x80) != 0; });
    const auto kept = static_cast<size_t>(ascii - text.begin());
    repaired.append(text.substr(0, kept));
    text.remove_prefix(kept);
    if (text.empty()) break;

    const Character character = DecodeFirst(text);
    if (character.valid) {
      repaired.append(text.substr(0, character.size));
    } else {
      // Each undecodable byte gets its own replacement: two stray bytes become two.
      Append(repaired, kReplacement);
    }
    text.remove_prefix(character.size);
  }
  return repaired;
}

std::string RemoveNonprintable(std::string_view text) {
  std::u32string codes = Decode(text);
  std::erase_if(codes, [](char32_t code) { return !IsPrintable(code); });
  return Encode(codes);
}

size_t Length(std::string_view text) {
  size_t length = 0;
  for (; !text.empty(); ++length) text.remove_prefix(DecodeFirst(text).size);
  return length;
}

// Counts characters, not bytes, so a sequence is never cut in half. A text with fewer than `count`
// comes back whole.
std::string_view Prefix(std::string_view text, size_t count) {
  size_t end = 0;
  for (; count > 0 && end < text.size(); --count) end += DecodeFirst(text.substr(end)).size;
  return text.substr(0, end);
}

bool IsSpace(char32_t code) {
  constexpr char32_t kNextLine = 0x85;
  if (code <= kNextLine) return code == ' ' || (code >= '\t' && code <= '\r') || code == kNextLine;
  const utf8proc_category_t category = Category(code);
  // The range relies on the library numbering the space, line and paragraph separators in a row;
  // the letter and printable tests below rely on its order likewise.
  return category >= UTF8PROC_CATEGORY_ZS && category <= UTF8PROC_CATEGORY_ZP;
}

bool IsLetter(char32_t code) {
  const utf8proc_category_t category = Category(code);
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

// Decimal digits of any script, but not other numbers such as a superscript two.
bool IsDigit(char32_t code) { return Category(code) == UTF8PROC_CATEGORY_ND; }

bool IsPrintable(char32_t code) {
  const utf8proc_category_t category = Category(code);
  // Letters, marks, numbers, punctuation and symbols. Of the blanks only the plain space passes;
  // tabs and line breaks do not.
  return code == ' ' || (category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_SO);
}

char32_t ToLower(char32_t code) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(code)));
}

char32_t ToUpper(char32_t code) {
  // The library gives it a capital, which Unicode's simple mapping does not.
  if (code == kSharpS) return code;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(code)));
}

// The parameter type of Map picks the overload for a single code.
std::string ToLower(std::string_view text) { return Map(text, ToLower); }

std::string ToUpper(std::string_view text) { return Map(text, ToUpper); }

bool EqualFold(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const Character x = DecodeFirst(a);
    const Character y = DecodeFirst(b);
    // Characters are compared one to one, so a sharp s does not equal "ss". Their sizes may
    // differ, hence the separate steps below.
    if (x.code != y.code && Fold(x.code) != Fold(y.code)) return false;
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
  }
  return a.empty() && b.empty();
}

// Accepts only text that compatibility composition leaves unchanged: the ligature "fi" turns into
// two letters, and an "e" with a separate accent into one character, so both are refused. Control
// and format characters, such as a zero-width joiner, are refused beforehand.
bool IsUnambiguous(std::string_view text) {
  if (!IsValid(text)) return false;
  for (const char32_t code : Decode(text)) {
    const utf8proc_category_t category = Category(code);
    if (category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF) return false;
  }
  utf8proc_uint8_t* mapped = nullptr;
  const utf8proc_ssize_t size = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
      static_cast<utf8proc_ssize_t>(text.size()), &mapped,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT));
  // The library allocates the result with malloc. Owning it before the size is checked frees it on
  // both returns.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
  if (size < 0) return false;
  return std::string_view(reinterpret_cast<const char*>(mapped), static_cast<size_t>(size)) == text;
}

}  // namespace velmor::utf8
