#include "devices/video/inference/candidate.h"

#include <cmath>
#include <limits>

#include "devices/video/inference/model_input.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::inference {
namespace {

TEST(GeometryTest, MeasuresAndPrintsRectangles) {
  EXPECT_EQ((Point{0.1, 2}).String(), "(0.10,2.00)");
  const Rectangle r{{0.1, 0.2}, {0.5, 0.6}};
  EXPECT_EQ(r.String(), "(0.10,0.20)-(0.50,0.60)");
  EXPECT_DOUBLE_EQ(r.Area(), 0.16);
  EXPECT_DOUBLE_EQ(r.Center().x, 0.3);
  EXPECT_DOUBLE_EQ(r.Center().y, 0.4);

  const Rectangle swapped{{0.5, 0.6}, {0.1, 0.2}};
  EXPECT_TRUE(swapped.Empty());
  EXPECT_EQ(swapped.Area(), 0);

  const Rectangle touching{{0.5, 0.2}, {0.9, 0.6}};
  EXPECT_FALSE(r.Overlaps(touching));
  EXPECT_EQ(r.Intersect(touching), Rectangle());

  const Rectangle crossing{{0.3, 0.4}, {0.9, 0.9}};
  EXPECT_TRUE(r.Overlaps(crossing));
  EXPECT_EQ(r.Intersect(crossing), (Rectangle{{0.3, 0.4}, {0.5, 0.6}}));
  EXPECT_FALSE(swapped.Overlaps(crossing));
}

TEST(CandidateTest, WritesItsFieldsButNotItsColour) {
  const Candidate cat{.rect = {{0.25, 0.5}, {1, 0.75}},
                      .label = "cat",
                      .class_index = 16,
                      .probability = 0.5,
                      .color = {1, 2, 3}};
  EXPECT_EQ(MUST(json::Encode(cat)),
            R"({"BoundingBox":{"Min":{"X":0.25,"Y":0.5},"Max":{"X":1,"Y":0.75}},)"
            R"("Label":"cat","DisplayAs":"","ClassIndex":16,"Probability":0.5})");
}

TEST(CandidateTest, FramesItsRectangleInPixels) {
  const image::Size picture{200, 100};
  const BoundingBox box = ToBoundingBox({.rect = {{0.5, 0.9}, {0.1, 0.2}}}, picture);
  EXPECT_EQ(box.rect, (PixelRectangle{20, 20, 100, 90}));
  EXPECT_EQ(box.outer, (PixelRectangle{15, 15, 105, 95}));
  EXPECT_EQ(box.color, (image::Color{0, 255, 0, 255}));
  EXPECT_EQ(box.At(15, 15), 0xFFFF);
  EXPECT_EQ(box.At(19, 50), 0xFFFF);
  EXPECT_EQ(box.At(20, 20), 0);
  EXPECT_EQ(box.At(105, 50), 0);

  // Cut toward zero, so -0.9 pixels is 0.
  EXPECT_EQ(ToBoundingBox({.rect = {{-0.0045, 0.019}, {0.5, 0.5}}}, picture).rect,
            (PixelRectangle{0, 1, 100, 50}));

  const BoundingBox line = ToBoundingBox({.rect = {{0.5, 0}, {0.5, 1}}}, picture);
  EXPECT_EQ(line.outer, (PixelRectangle{100, 0, 100, 100}));
  for (int y = -5; y < 105; ++y) {
    for (int x = 95; x < 105; ++x) ASSERT_EQ(line.At(x, y), 0) << x << "," << y;
  }

  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const BoundingBox wild =
      ToBoundingBox({.rect = {{-kInfinity, std::nan("")}, {kInfinity, 1e300}}}, picture);
  EXPECT_EQ(wild.rect.min_y, 0);
  EXPECT_LT(wild.rect.min_x, -1000000);
  EXPECT_GT(wild.rect.max_x, 1000000);
}

TEST(CandidateTest, BoxesKeepTheSmallerRectangleInside) {
  const PixelRectangle small{0, 0, 2, 2};
  const PixelRectangle large{0, 0, 4, 4};
  EXPECT_EQ(BoundingBox::FromRectangles(large, small).rect, small);
  EXPECT_EQ(BoundingBox::FromRectangles(small, large).rect, small);
  EXPECT_EQ(BoundingBox::Around({1, 1, 3, 3}, -1).rect, (PixelRectangle{2, 2, 2, 2}));
}

TEST(CandidateTest, PicksAndLabels) {
  std::vector<Candidate> candidates{{.label = "a", .probability = 0.2},
                                    {.label = "b", .probability = 0.9},
                                    {.label = "c", .probability = 0.5}};
  const auto labels_of = [](std::span<Candidate> picked) {
    std::string labels;
    for (const Candidate& candidate : picked) labels += candidate.label;
    return labels;
  };
  EXPECT_EQ(labels_of(SortPickFirstN(candidates, false, 2)), "bc");
  EXPECT_EQ(labels_of(SortPickFirstN(candidates, true, 10)), "acb");
  EXPECT_EQ(labels_of(SortPickFirstN(candidates, true, 0)), "");

  EXPECT_EQ(TransformLabels(candidates, false), (Value(TextList{"a", "c", "b"})));
  EXPECT_EQ(TransformLabels(candidates, true), Value("a"));
  EXPECT_EQ(TransformLabels({}, false), Value(TextList{}));
  EXPECT_EQ(TransformLabels({}, true), Value(""));
}

TEST(ModelInputTest, InterleavesChannelsRowByRow) {
  image::Image picture({2, 1});
  picture.Set(0, 0, {255, 128, 0});
  picture.Set(1, 0, {10, 20, 30, 0});
  EXPECT_EQ(ToBytes(picture), (std::vector<uint8_t>{255, 128, 0, 0, 0, 0}));
  const std::vector<float> floats = ToFloat32s(picture);
  ASSERT_EQ(floats.size(), 6);
  EXPECT_FLOAT_EQ(floats[0], 65535.0F / 65536);
  EXPECT_FLOAT_EQ(floats[1], 128 * 257 / 65536.0F);
  EXPECT_EQ(floats[2], 0);
}

TEST(ModelInputTest, NormalisesEachChannelIntoItsRange) {
  RgbNormalizer normalizer;
  normalizer.SetR(0, 1);
  normalizer.SetG(0, 1);
  normalizer.SetB(0.5, 0.5);
  EXPECT_EQ(ErrorText(normalizer.Validate()), "min max value cannot be the same");

  normalizer.SetB(-1, 1);
  ASSERT_OK(normalizer.Validate());
  EXPECT_EQ(normalizer.NormalizeB(0), -1);
  EXPECT_EQ(normalizer.NormalizeB(65535), 1);
  EXPECT_NEAR(normalizer.NormalizeB(32768), 0.000015, 0.000001);
  EXPECT_EQ(normalizer.NormalizeR(65535), 1);

  image::Image picture({1, 1});
  picture.Set(0, 0, {255, 0, 0});
  RgbNormalizer fresh;  // Its scalars are derived by the conversion itself.
  fresh.SetR(10, 20);
  fresh.SetG(-1, 1);
  fresh.SetB(0, 255);
  EXPECT_EQ(ToFloat32sAndNormalize(picture, fresh), (std::vector<float>{20, -1, 0}));
}

}  // namespace
}  // namespace velmor::inference
