/*
 * Holds the small bitmap faces. Both build their glyphs through SmallGlyph, and MonthFace differs
 * from TemplateFace in a single letter.
 */
#include "automation/components/matrix/drawing.h"
#include "base/name_table.h"

namespace velmor::matrix {
namespace {

constexpr int kHeight = 5;
constexpr int kUsualWidth = 3;

// An octal digit for each row. The capitals that no month has in its name are plain boxes.
constexpr Named<char32_t> kUsualGlyphs[] = {
    {' ', "00000"}, {'0', "75557"}, {'1', "11111"}, {'2', "71747"}, {'3', "71717"}, {'4', "55711"},
    {'5', "74717"}, {'6', "74757"}, {'7', "71111"}, {'8', "75757"}, {'9', "75711"}, {'A', "25755"},
    {'B', "65656"}, {'C', "34443"}, {'D', "65556"}, {'E', "74647"}, {'F', "74644"}, {'G', "34452"},
    {'H', "55755"}, {'I', "75557"}, {'J', "31152"}, {'K', "75557"}, {'L', "44447"}, {'M', "57555"},
    {'N', "75555"}, {'O', "25552"}, {'P', "65644"}, {'Q', "75557"}, {'R', "65655"}, {'S', "34216"},
    {'T', "72222"}, {'U', "55557"}, {'V', "55552"}, {'W', "75557"}, {'X', "75557"}, {'Y', "55522"},
    {'Z', "75557"},
};

// One dark column follows each glyph.
Glyph SmallGlyph(int width, std::vector<uint16_t> rows) {
  // The ascent is the full height, so `rows` must hold five rows, and the last of them lies just
  // above the baseline.
  return {.mask = {width, std::move(rows)}, .ascent = kHeight, .advance = width + 1};
}

}  // namespace

std::optional<Glyph> TemplateFace(char32_t character) {
  if (character == '-') return SmallGlyph(2, {0, 0, 0b11, 0, 0});
  if (character == '.') return SmallGlyph(1, {0, 0, 0, 0, 1});

  const std::optional<std::string_view> digits = FindName(kUsualGlyphs, character);
  // Small letters are not in the table. They take no room either: "NaN" comes out as two N side by
  // side.
  if (!digits) return std::nullopt;

  std::vector<uint16_t> rows;
  // The bits of an octal digit are the three pixels of a row: in '4', "55711", the 5 is 0b101 and
  // lights the outer columns, the 7 lights all three.
  for (const char digit : *digits) rows.push_back(static_cast<uint16_t>(digit - '0'));
  return SmallGlyph(kUsualWidth, std::move(rows));
}

std::optional<Glyph> MonthFace(char32_t character) {
  if (character == 'M') return SmallGlyph(5, {0b10001, 0b11011, 0b10101, 0b10001, 0b10001});
  return TemplateFace(character);
}

}  // namespace velmor::matrix
