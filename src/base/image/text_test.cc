#include "base/image/text.h"

#include "support/expect.h"

namespace velmor::image {
namespace {

constexpr Color kWhite{255, 255, 255};
constexpr Color kBlack{0, 0, 0};

Image Filled(Size size, Color color) {
  Image picture(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) picture.Set(x, y, color);
  }
  return picture;
}

TEST(TextTest, DrawsGlyphsOnTheBaselineAndAdvancesThePen) {
  Image picture = Filled({40, 20}, kWhite);
  // "H" is 1556 and "i" 569 of 2048 units wide: 14.53 pixels at 14 pixels to the em.
  EXPECT_EQ(MUST(Font::BuiltIn().Draw(picture, 1, 14, "Hi", 14, kBlack)), 15);

  int dark = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 40; ++x) {
      const Color pixel = picture.At(x, y);
      if (pixel == kWhite) continue;
      EXPECT_EQ(pixel.red, pixel.blue) << "grey ink at " << x << "," << y;
      EXPECT_EQ(pixel.alpha, 255);
      // Capitals of DejaVu Sans are 1493 units high: 10.2 pixels above the baseline.
      EXPECT_TRUE(x >= 1 && x < 16 && y >= 14 - 11 && y < 14) << x << "," << y;
      if (pixel.red < 64) ++dark;
    }
  }
  EXPECT_GT(dark, 20);

  // Glyphs that leave the picture are cut off; the pen goes on (a blank is 651 units).
  Image small = Filled({4, 4}, kWhite);
  EXPECT_EQ(MUST(Font::BuiltIn().Draw(small, -5, 30, "Hi Hi", 14, kBlack)), 28);
  EXPECT_EQ(small.Pixels(), Filled({4, 4}, kWhite).Pixels());
}

TEST(TextTest, RefusesWhatIsNotAFont) {
  EXPECT_EQ(ErrorText(Font::Parse("not a font")), "parse font: cut short");
  EXPECT_EQ(ErrorText(Font::Parse(std::string(1000, 'x'))), "parse font: unknown file format");
  Image picture({1, 1});
  EXPECT_FALSE(Font::BuiltIn().Draw(picture, 0, 0, "x", 0, kBlack));
}

}  // namespace
}  // namespace velmor::image
