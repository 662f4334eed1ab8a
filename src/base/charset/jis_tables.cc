// The indexes are read out of the C library's converters, cell by cell, at their first use. Those
// converters are not used for whole texts: they differ from the standard on errors and on ASCII.

#include "base/charset/jis_tables.h"

#include <iconv.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/handle.h"
#include "base/utf8.h"

namespace velmor::charset {
namespace {

constexpr int kJis0208Size = 60 * kCellsPerLeadByte;
constexpr int kJis0212Size = kCellsPerRow * kCellsPerRow;
constexpr int kFirstDuplicate = 8272;
constexpr int kFirstUserDefined = 8836;
constexpr int kLastUserDefined = 10715;
constexpr char32_t kMinusSign = 0x2212;
constexpr char32_t kFullWidthHyphenMinus = 0xFF0D;

using Index = std::vector<std::optional<char32_t>>;
using ReverseIndex = std::unordered_map<char32_t, int>;

// Converts the bytes of each pointer on their own, so that one bad cell does not affect the
// others. Throws when the C library does not know `encoding`.
Index ReadIndex(const char* encoding, int size, std::string (*bytes_of)(int pointer)) {
  iconv_t converter = ::iconv_open("UTF-8", encoding);
  if (reinterpret_cast<intptr_t>(converter) == -1) {
    throw std::runtime_error(std::string("the C library lacks the encoding ") + encoding);
  }
  const ScopeExit close([&] { ::iconv_close(converter); });

  Index index(size);
  for (int pointer = 0; pointer < size; ++pointer) {
    std::string bytes = bytes_of(pointer);
    std::string text(sizeof(char32_t), '\0');
    char* input = bytes.data();
    char* output = text.data();
    size_t input_left = bytes.size();
    size_t output_left = text.size();
    // Zero means that all input was converted reversibly; an error or an inexact conversion leaves
    // the cell empty.
    if (::iconv(converter, &input, &input_left, &output, &output_left) == 0) {
      index[pointer] = utf8::DecodeFirst(text).code;
    }
  }
  return index;
}

const Index& Jis0208() {
  // Filled once, by the first caller, while others wait. A throw leaves it unfilled, and the next
  // call tries again.
  static const Index kIndex = ReadIndex("CP932", kJis0208Size, [](int pointer) {
    const BytePair bytes = ShiftJisBytes(pointer);
    return std::string{bytes.lead, bytes.trail};
  });
  return kIndex;
}

// The user-defined area decodes to private characters, but nothing encodes to it.
ReverseIndex Reverse(int first_skipped) {
  ReverseIndex reverse;
  for (int pointer = 0; pointer < kJis0208Size; ++pointer) {
    // The range lies in the middle: the pointers after kLastUserDefined take part again.
    if (pointer >= first_skipped && pointer <= kLastUserDefined) continue;
    // emplace() keeps the first entry, so of several pointers for one character the lowest is
    // used.
    if (const std::optional<char32_t> code = Jis0208()[pointer]) reverse.emplace(*code, pointer);
  }
  // Lets the minus sign be written as well, with the pointer of the full-width hyphen-minus.
  reverse.emplace(kMinusSign, reverse.at(kFullWidthHyphenMinus));
  return reverse;
}

std::optional<int> Find(const ReverseIndex& reverse, char32_t code) {
  const auto found = reverse.find(code);
  return found != reverse.end() ? std::optional(found->second) : std::nullopt;
}

}  // namespace

// `pointer` is not checked: it must be at least 0 and less than kJis0208Size.
std::optional<char32_t> Jis0208Code(int pointer) { return Jis0208()[pointer]; }

std::optional<char32_t> Jis0212Code(int pointer) {
  static const Index kIndex = ReadIndex("EUC-JP", kJis0212Size, [](int cell) {
    const BytePair bytes = RowAndCell(cell, 0xA1);
    return std::string{'\x8F', bytes.lead, bytes.trail};
  });
  return kIndex[pointer];
}

std::optional<int> Jis0208Pointer(char32_t code) {
  static const ReverseIndex kReverse = Reverse(kFirstUserDefined);
  return Find(kReverse, code);
}

// Skips more than Jis0208Pointer() does, so a character can have another pointer here: 髙 is 11091,
// bytes FB FC, while EUC-JP uses 8619, bytes FC E2.
std::optional<int> ShiftJisPointer(char32_t code) {
  static const ReverseIndex kReverse = Reverse(kFirstDuplicate);
  return Find(kReverse, code);
}

// The inverse of the sum in ShiftJis::Decode(): 283 is lead 1 and trail 95, which give 82 A0.
BytePair ShiftJisBytes(int pointer) {
  const int lead = pointer / kCellsPerLeadByte;
  const int trail = pointer % kCellsPerLeadByte;
  return {static_cast<char>(lead + (lead < 0x1F ? 0x81 : 0xC1)),
          static_cast<char>(trail + (trail < 0x3F ? 0x40 : 0x41))};
}

// `first` is 0xA1 for EUC-JP and 0x21 for ISO-2022-JP: 283 is row 3 and cell 1, so A4 A2 or 24 22.
BytePair RowAndCell(int pointer, int first) {
  return {static_cast<char>(first + pointer / kCellsPerRow),
          static_cast<char>(first + pointer % kCellsPerRow)};
}

}  // namespace velmor::charset
