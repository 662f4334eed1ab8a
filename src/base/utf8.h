// UTF-8, and what Unicode's tables say about characters. Invalid input is never an error here:
// each byte that is no part of a valid sequence counts as one character, U+FFFD.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr std::string_view kReplacementText = "\xEF\xBF\xBD";
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct Character {
  char32_t code = kReplacement;
  size_t size = 0;  // In bytes: 1 for an invalid byte, 0 only for an empty text.
  bool valid = false;
};

Character DecodeFirst(std::string_view text);
Character DecodeLast(std::string_view text);
std::u32string Decode(std::string_view text);

// Whether `code` is within Unicode's range and no surrogate. Other codes are encoded as U+FFFD.
constexpr bool IsValidCode(char32_t code) {
  return code < 0xD800 || (code > 0xDFFF && code <= 0x10FFFF);
}
void Append(std::string& text, char32_t code);
std::string Encode(std::u32string_view codes);

bool IsValid(std::string_view text);

// Replaces each invalid byte with U+FFFD.
std::string Repair(std::string_view text);

// The number of characters.
size_t Length(std::string_view text);

// The first `count` characters, or all there are.
std::string_view Prefix(std::string_view text, size_t count);

bool IsSpace(char32_t code);
bool IsLetter(char32_t code);
bool IsDigit(char32_t code);

// Letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrintable(char32_t code);

// The repaired text without the characters that are not printable.
std::string RemoveNonprintable(std::string_view text);

// Simple case mapping, character for character. The texts come back repaired.
char32_t ToLower(char32_t code);
char32_t ToUpper(char32_t code);
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);

// Whether two texts differ in letter case at most.
bool EqualFold(std::string_view a, std::string_view b);

// Whether `text` shows as itself alone: valid UTF-8 that compatibility normalisation (NFKC)
// leaves as it is, without control or format characters (such as U+200B, the zero-width space).
// A name that passes cannot be spelt another way that looks the same, composed and decomposed,
// in full-width letters, or with an invisible character added.
bool IsUnambiguous(std::string_view text);

}  // namespace velmor::utf8
