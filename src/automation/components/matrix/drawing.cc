/*
 * Turns text into pixels and a picture into bytes for the display. AddLabel asks the face for each
 * decoded character's glyph and hands its mask to Paint, which sets the lit pixels.
 */
#include "automation/components/matrix/drawing.h"

#include "base/bytes.h"
#include "base/utf8.h"

namespace velmor::matrix {

image::Color TextColor(std::string_view name) {
  return image::NamedColor(name).value_or(image::kTransparent);
}

void Paint(image::Image& picture, Point top_left, const Mask& mask, image::Color color) {
  if (color == image::kTransparent) return;

  int y = top_left.y;
  for (const uint16_t row : mask.rows) {
    for (int column = 0; column < mask.width; ++column) {
      // Column 0 is the highest of the `width` bits: in a mask 3 wide, 0b100 is shifted by 2 there
      // and lights the left pixel.
      const bool is_lit = (row >> (mask.width - 1 - column) & 1) != 0;
      if (is_lit) picture.Set(top_left.x + column, y, color);
    }
    ++y;
  }
}

void AddLabel(image::Image& picture, Point origin, std::string_view text, Face face,
              image::Color color) {
  for (const char32_t character : utf8::Decode(text)) {
    const std::optional<Glyph> glyph = face(character);
    if (!glyph) continue;
    // With an ascent of 5, a baseline of 15 puts the top row at 10.
    Paint(picture, {origin.x, origin.y - glyph->ascent}, glyph->mask, color);
    origin.x += glyph->advance;
  }
}

std::string ToPixelArray(const image::Image& picture) {
  ByteWriter array(ByteOrder::kBig);
  for (const image::Color pixel : picture.Pixels()) {
    const image::Color shown = pixel.alpha == 0 ? image::kTransparent : pixel;
    array.Uint8(shown.red).Uint8(shown.green).Uint8(shown.blue);
  }
  return array.Take();
}

}  // namespace velmor::matrix
