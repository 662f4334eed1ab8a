// Drawing on the picture of an LED matrix display: masks, and texts in bitmap faces.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/image/image.h"

namespace velmor::matrix {

inline constexpr image::Size kDisplaySize{16, 16};

// Rows of `width` bits from the top down, with the leftmost pixel in the highest bit.
struct Mask {
  int width = 0;
  std::vector<uint16_t> rows;
};

struct Glyph {
  Mask mask;
  int ascent = 0;   // How many of its rows lie above the baseline.
  int advance = 0;  // From its left edge to that of the next glyph.
};

// Gives the glyph of a character, or none when the character is to be left out.
using Face = std::optional<Glyph> (*)(char32_t character);

// 3 by 5 pixels: the blank, digits, capitals, the minus sign and the full stop.
std::optional<Glyph> TemplateFace(char32_t character);

// The same with an M that is wide enough to be read in the names of months.
std::optional<Glyph> MonthFace(char32_t character);

// 7 by 13 pixels: printable ASCII, and a replacement glyph for everything else.
std::optional<Glyph> FixedFace(char32_t character);

struct Point {
  int x = 0;
  int y = 0;
};

// The colour of that name. For an unknown name it is transparent, so that nothing is painted.
image::Color TextColor(std::string_view name);

// Both leave out what falls outside the picture. A text's `origin` is the start of its baseline.
void Paint(image::Image& picture, Point top_left, const Mask& mask, image::Color color);
void AddLabel(image::Image& picture, Point origin, std::string_view text, Face face,
              image::Color color);

// The display's format: red, green and blue of each pixel, row after row. Transparent is dark.
std::string ToPixelArray(const image::Image& picture);

}  // namespace velmor::matrix
