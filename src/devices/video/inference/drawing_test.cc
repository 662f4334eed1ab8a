#include "devices/video/inference/drawing.h"

#include "base/image/text.h"
#include "base/processor_bound.h"
#include "support/expect.h"

namespace velmor::inference {
namespace {

constexpr image::Color kGrey{128, 128, 128};
constexpr image::Color kGreen{0, 255, 0};

image::Image Grey(image::Size size) {
  image::Image picture(size);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) picture.Set(x, y, kGrey);
  }
  return picture;
}

// Where the pen ends after the label, measured on a picture of its own.
int PenAfter(std::string_view text) {
  image::Image scratch({400, 20});
  return MUST(image::Font::BuiltIn().Draw(scratch, 1, 14, text, 14, {0, 0, 0}));
}

// A label pixel: the box's green, or black ink blended into it.
bool IsLabel(image::Color pixel) {
  return pixel.alpha == 255 && pixel.red == pixel.blue && pixel.green >= pixel.red;
}

struct Expected {
  PixelRectangle frame_outer;
  PixelRectangle frame_inner;
  PixelRectangle block;  // Clipped to the picture.
  int baseline = 0;      // Absolute; no ink below its row.
};

void ExpectDrawing(const image::Image& drawn, const Expected& expected) {
  int ink = 0;
  for (int y = 0; y < drawn.GetSize().height; ++y) {
    for (int x = 0; x < drawn.GetSize().width; ++x) {
      const image::Color pixel = drawn.At(x, y);
      if (expected.block.Contains(x, y)) {
        ASSERT_TRUE(IsLabel(pixel)) << x << "," << y;
        // Round glyphs overshoot the baseline by a fraction of a pixel.
        if (y > expected.baseline) {
          ASSERT_EQ(pixel, kGreen) << x << "," << y;
        }
        if (pixel != kGreen) ++ink;
      } else if (expected.frame_outer.Contains(x, y) && !expected.frame_inner.Contains(x, y)) {
        ASSERT_EQ(pixel, kGreen) << x << "," << y;
      } else {
        ASSERT_EQ(pixel, kGrey) << x << "," << y;
      }
    }
  }
  EXPECT_GT(ink, 20);
}

TEST(DrawingTest, FramesTheCandidateAndCopiesInTheLabelBlock) {
  const image::Image picture = Grey({200, 80});
  const Candidate cat{.rect = {{0.1, 0.25}, {0.6, 0.75}}, .label = "cat", .probability = 0.875};
  const int pen = PenAfter("cat: confidence 87.50%");
  // The block is 19 pixels high and as wide as the text's advance plus 6.
  ExpectDrawing(DrawCandidatesOnImage({cat}, picture), {.frame_outer = {15, 15, 125, 65},
                                                        .frame_inner = {20, 20, 120, 60},
                                                        .block = {15, 15, 20 + pen, 34},
                                                        .baseline = 15 + 14});

  const Candidate unknown{.rect = cat.rect, .label = "cat", .display_as = "Unknown"};
  ExpectDrawing(DrawCandidatesOnImage({unknown}, picture),
                {.frame_outer = {15, 15, 125, 65},
                 .frame_inner = {20, 20, 120, 60},
                 .block = {15, 15, 20 + PenAfter("Unknown"), 34},
                 .baseline = 29});
}

TEST(DrawingTest, CutsOffWhatFallsOutsideThePicture) {
  const image::Image picture = Grey({100, 60});
  // At the top-left corner the block shows its lower-right part; a long label runs past the
  // frame up to the picture's edge, less the part of it that the block's own picture lacks.
  const Candidate corner{.rect = {{0, 0}, {0.3, 0.5}}, .display_as = "a rather wide label"};
  ASSERT_GT(PenAfter(corner.display_as), 100);
  ExpectDrawing(DrawCandidatesOnImage({corner}, picture), {.frame_outer = {-5, -5, 35, 35},
                                                           .frame_inner = {0, 0, 30, 30},
                                                           .block = {0, 0, 95, 14},
                                                           .baseline = 9});

  // A classification has no box: no frame, and the block sits at the corner, 14 pixels high.
  const Candidate classified{.rect = {}, .display_as = "Unknown"};
  ExpectDrawing(DrawCandidatesOnImage({classified}, picture),
                {.block = {0, 0, PenAfter("Unknown"), 14}, .baseline = 14});
}

// Clients post the candidates and their labels: each costs what its frame and label cover, where
// each had cost the whole picture's area twice and each character of its label a glyph.
TEST(DrawingTest, CostsWhatTheFramesAndLabelsCover) {
  const struct {
    std::string_view name;
    image::Size picture;
    std::vector<Candidate> candidates;
  } cases[] = {
      {"many frames over a whole picture",
       {1000, 1000},
       std::vector<Candidate>(1000, {.rect = {{0, 0}, {1, 1}}, .label = "a"})},
      {"a label of four million characters",
       {100, 100},
       {{.rect = {{0.1, 0.1}, {0.9, 0.9}}, .display_as = std::string(4'000'000, 'W')}}},
  };
  for (const auto& [name, size, candidates] : cases) {
    image::Image picture = Grey(size);
    const CancelableContext request = Context().WithCancel();
    const ProcessorBound bound(2s);
    EXPECT_OK(DrawCandidates(request, candidates, picture)) << name;
  }
}

TEST(DrawingTest, WithoutCandidatesCopiesThePicture) {
  image::Image picture = Grey({3, 2});
  picture.Set(1, 1, {1, 2, 3, 4});
  EXPECT_EQ(DrawCandidatesOnImage({}, picture).Pixels(), picture.Pixels());
}

}  // namespace
}  // namespace velmor::inference
