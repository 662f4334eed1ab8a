// The Japanese character sets as the Encoding Standard's indexes. A pointer numbers the cells of a
// set row by row, 94 to a row.

#pragma once

#include <optional>

namespace velmor::charset {

inline constexpr int kCellsPerRow = 94;

// Shift_JIS packs two rows behind each lead byte.
inline constexpr int kCellsPerLeadByte = 2 * kCellsPerRow;

// JIS X 0208 with the extensions of windows-31j, and JIS X 0212.
std::optional<char32_t> Jis0208Code(int pointer);
std::optional<char32_t> Jis0212Code(int pointer);

// The pointer that encodes a character. Some appear twice, and Shift_JIS prefers the later copy.
std::optional<int> Jis0208Pointer(char32_t code);
std::optional<int> ShiftJisPointer(char32_t code);

struct BytePair {
  char lead;
  char trail;
};

BytePair ShiftJisBytes(int pointer);

// Row and cell, counted from the byte `first`.
BytePair RowAndCell(int pointer, int first);

}  // namespace velmor::charset
