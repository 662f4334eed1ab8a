/*
 * Checks YOLO decoding from the metadata text to the finished candidates, with expected values
 * that can be worked out by hand. Most tests share the two-class metadata, whose 13x13 grid has
 * one slot of 7 values per cell, and build their tensors with Grid. Single slots go straight to
 * ParseBox, while whole grids go through HandleYolo, so suppression and thresholds are covered
 * along with the decoding.
 */
#include "devices/video/inference/yolo.h"

#include <cmath>

#include "support/expect.h"

namespace velmor::inference::yolo {
namespace {

// Mixes letter cases, adds an unknown key and gives the second colour too few numbers, all of
// which must be accepted. The 7 channels are 5 box values and 2 class scores.
constexpr std::string_view kTwoClasses = R"({
  "Classes": 2, "labels": ["cat", "dog"], "COLORS": [[300, 20.7, -1], [1, 2]],
  "num": 1, "anchors": [1, 1], "inp_size": [416, 416, 3], "out_size": [13, 13, 7],
  "unknown": true
})";

TEST(YoloTest, ReadsMetadata) {
  const Metadata metadata = MUST(ParseMetadata(kTwoClasses));
  EXPECT_EQ(metadata.classes, 2);
  EXPECT_EQ(metadata.labels, (std::vector<std::string>{"cat", "dog"}));
  EXPECT_EQ(metadata.colors, (std::vector<image::Color>{{44, 20, 255}, {0, 0, 0}}));
  EXPECT_EQ(metadata.input.width, 416);
  EXPECT_EQ(metadata.output.channels_per_block, 7);
  EXPECT_EQ(metadata.EntrySize(), 7);

  // Built without ParseMetadata, as EntrySize needs only the slots and the channels: 125 / 5 = 25.
  const Metadata twenty{.entries_per_block = 5, .output = {13, 13, 125}};
  EXPECT_EQ(twenty.EntrySize(), 25);

  // The messages depend on the order of the checks, since several rows break more than one rule:
  // the first also lacks anchors, yet num is reported.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"num": 0, "out_size": [1, 1, 5]})", "YOLO metadata: num must be at least 1"},
      {R"({"num": 1, "anchors": [1], "out_size": [1, 1, 5]})",
       "YOLO metadata: 1 slots need 2 anchors"},
      {R"({"num": 1, "anchors": [1, 1], "out_size": [1, 1]})",
       "YOLO metadata: out_size must give a grid of at least one cell"},
      {R"({"classes": 2, "num": 1, "anchors": [1, 1], "out_size": [1, 1, 6]})",
       "YOLO metadata: 6 values per slot cannot hold 2 classes"},
      {R"({"classes": 1, "num": 1, "anchors": [1, 1], "out_size": [1, 1, 6]})",
       "YOLO metadata: 1 classes need as many labels and colors"},
      // Counts near the largest whole number are refused without overflowing.
      {R"({"num": 1073741824, "out_size": [1, 1, 5]})",
       "YOLO metadata: 1073741824 slots need 2147483648 anchors"},
      {R"({"classes": 2147483647, "num": 1, "anchors": [1, 1], "out_size": [1, 1, 6]})",
       "YOLO metadata: 6 values per slot cannot hold 2147483647 classes"},
  };
  for (const auto& [text, error] : refused) EXPECT_EQ(ErrorText(ParseMetadata(text)), error);
  // A fraction for a whole number, a string for a number, and two JSON values in one text all fail
  // in the decoder, before the checks on ranges.
  for (std::string_view wrong : {R"({"out_size": [1.5, 1, 5]})", R"({"num": "1"})", "{} {}"}) {
    EXPECT_FALSE(ParseMetadata(wrong)) << wrong;
  }
}

TEST(YoloTest, SoftmaxDoesNotOverflow) {
  const float large[] = {1000, 1000};
  EXPECT_EQ(Softmax(large), (std::vector<double>{0.5, 0.5}));
  EXPECT_TRUE(Softmax({}).empty());
  // The exponentials are 1 and 3, so the shares are 1/4 and 3/4. The tolerance covers the rounding
  // of ln 3 to float.
  const float scores[] = {0, std::log(3.0F)};
  const std::vector<double> probabilities = Softmax(scores);
  EXPECT_NEAR(probabilities[0], 0.25, 1e-7);
  EXPECT_NEAR(probabilities[1], 0.75, 1e-7);
}

TEST(YoloTest, DecodesASlotAgainstItsAnchor) {
  const Metadata metadata = MUST(ParseMetadata(kTwoClasses));
  // Raw zeros give the plain case: sigmoid 0.5 puts the centre mid-cell, and exp(0) = 1 leaves the
  // anchor's size, so the box fills cell (0, 0) exactly and starts at x = 0.
  const float zeros[7] = {};
  const Box box = ParseBox(0, 0, 0, zeros, metadata);
  EXPECT_DOUBLE_EQ(box.rect.Center().x, 0.5 / 13);
  EXPECT_DOUBLE_EQ(box.rect.Center().y, 0.5 / 13);
  EXPECT_DOUBLE_EQ(box.rect.Width(), 1.0 / 13);
  EXPECT_DOUBLE_EQ(box.rect.min.x, 0);
  EXPECT_EQ(box.confidence, 0.5);
  EXPECT_EQ(box.classes, (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(box.max_class_index, 1);  // Ties go to the last class.

  // ln 2 doubles the anchor's width of one cell, and column 3 and row 1 move the centre to 3.5 and
  // 1.5 cells. Score 3 beats 1, so the first class wins.
  const float cell[7] = {0, 0, std::log(2.0F), 0, 0, 3, 1};
  const Box wide = ParseBox(3, 1, 0, cell, metadata);
  EXPECT_DOUBLE_EQ(wide.rect.Center().x, 3.5 / 13);
  EXPECT_DOUBLE_EQ(wide.rect.Center().y, 1.5 / 13);
  EXPECT_NEAR(wide.rect.Width(), 2.0 / 13, 1e-7);
  EXPECT_EQ(wide.max_class_index, 0);
}

// The grid of one batch whose cells are all `fill`, with `cells` set at (column, row).
Tensor Grid(int width, int height, int channels, std::vector<float> fill,
            const std::vector<std::tuple<int, int, std::vector<float>>>& cells) {
  // The shape lists height before width, the order in which ParseBoxes reads rows and columns.
  Tensor grid{.shape = {height, width, channels}};
  for (int i = 0; i < width * height; ++i) {
    grid.values.insert(grid.values.end(), fill.begin(), fill.end());
  }
  for (const auto& [column, row, values] : cells) {
    // Overwrites one cell in place. The values must not outnumber the channels, or they would
    // spill into the next cell.
    std::copy(values.begin(), values.end(),
              grid.values.begin() + (row * width + column) * channels);
  }
  return grid;
}

TEST(YoloTest, KeepsTheLikelyBoxesOfTheGrid) {
  const Metadata metadata = MUST(ParseMetadata(kTwoClasses));
  // An objectness of -20 has a sigmoid of about 2e-9, so these background cells stay far below the
  // threshold.
  const std::vector<float> nothing = {0, 0, 0, 0, -20, 0, 0};
  // The cat scores about 0.993 * 0.982 = 0.975. The box beside it is centred only about 0.55 cells
  // away, with both e = 2.72 cells wide. The last box, a dog at about 0.88 * 0.95 = 0.84, is far
  // from both and survives.
  const Tensor grid = Grid(13, 13, 7, nothing,
                           {{2, 3, {0, 0, 1, 1, 5, 4, 0}},
                            // Next to it and overlapping it mostly: dropped, though a dog.
                            {3, 3, {-3, 0, 1, 1, 4, 0, 4}},
                            {10, 10, {0, 0, 0, 0, 2, 0, 3}}});
  const std::vector<Candidate> found = MUST(HandleYolo({grid}, metadata, 0.5));
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].label, "cat");
  EXPECT_EQ(found[0].class_index, 0);
  EXPECT_EQ(found[0].color, (image::Color{44, 20, 255}));
  // With two classes, softmax reduces to the sigmoid of the score difference, here 4 - 0, which
  // multiplies the sigmoid of objectness 5.
  EXPECT_NEAR(found[0].probability, 1 / (1 + std::exp(-5.0)) / (1 + std::exp(-4.0)), 1e-6);
  EXPECT_NEAR(found[0].rect.Center().x, 2.5 / 13, 1e-9);
  EXPECT_EQ(found[1].label, "dog");
  EXPECT_NEAR(found[1].rect.Center().y, 10.5 / 13, 1e-9);

  // One slot in each of 13 * 13 cells makes 169 boxes. Each further tensor adds its own, and an
  // output without tensors is an empty success, not an error.
  EXPECT_EQ(MUST(ParseBoxes({grid}, metadata)).size(), 169);
  EXPECT_EQ(MUST(ParseBoxes({grid, grid}, metadata)).size(), 2 * 169);
  EXPECT_EQ(MUST(ParseBoxes({}, metadata)).size(), 0);
}

TEST(YoloTest, RefusesOutputsOfAnotherShape) {
  const Metadata metadata = MUST(ParseMetadata(kTwoClasses));
  // Holds the right number of values, 13 * 13 * 7 = 1183, so only the missing dimensions can cause
  // the refusal.
  const Tensor flat{.shape = {1183}, .values = std::vector<float>(1183)};
  EXPECT_EQ(ErrorText(HandleYolo({flat}, metadata, 0.5)), "unexpected YOLO output shape");
  EXPECT_EQ(ErrorText(HandleYolo({flat, flat}, metadata, 0.5)), "unexpected YOLO output shape");
  // A leading batch dimension is refused as well: batches must arrive as separate tensors of three
  // dimensions.
  const Tensor batches{.shape = {1, 13, 13, 7}, .values = std::vector<float>(1183)};
  EXPECT_EQ(ErrorText(HandleYolo({batches}, metadata, 0.5)), "unexpected YOLO output shape");
  // One row short; the message gives columns before rows, hence 13x12.
  EXPECT_EQ(ErrorText(HandleYolo({Grid(13, 12, 7, std::vector<float>(7), {})}, metadata, 0.5)),
            "YOLO output 13x12x7 is smaller than the model's 13x13x7");
  Tensor short_values = Grid(13, 13, 7, std::vector<float>(7), {});
  // The shape still promises 1183 values but 1182 remain, which only the comparison with the value
  // count can notice.
  short_values.values.pop_back();
  EXPECT_FALSE(HandleYolo({short_values}, metadata, 0.5));
}

TEST(YoloTest, BoxesWithoutClassesNeverBecomeCandidates) {
  const Metadata metadata =
      MUST(ParseMetadata(R"({"classes": 0, "num": 1, "anchors": [1, 1], "out_size": [2, 2, 5]})"));
  const Tensor grid = Grid(2, 2, 5, {0, 0, 0, 0, 9}, {});
  for (const Box& box : MUST(ParseBoxes({grid}, metadata))) EXPECT_EQ(box.max_class_index, -1);
  // The threshold of -1 is the point: a probability of 0 would pass it, so the boxes must be left
  // out for having no class.
  EXPECT_TRUE(MUST(HandleYolo({grid}, metadata, -1)).empty());
}

TEST(YoloTest, BoxesWithoutAFinitePlaceAreNoDetections) {
  const Metadata metadata = MUST(ParseMetadata(kTwoClasses));
  const std::vector<float> nothing = {0, 0, 0, 0, -20, 0, 0};
  // An infinite width, and a centre of no number: neither can be written into a reply, and the
  // infinite box, the more likely, would drop the cat that it covers.
  const Tensor grid = Grid(13, 13, 7, nothing,
                           {{2, 3, {0, 0, 1, 1, 5, 4, 0}},
                            {3, 3, {0, 0, 1000, 0, 9, 4, 0}},
                            {10, 10, {NAN, 0, 0, 0, 9, 0, 3}}});
  const std::vector<Candidate> found = MUST(HandleYolo({grid}, metadata, 0.5));
  ASSERT_EQ(found.size(), 1);
  EXPECT_EQ(found[0].label, "cat");
  EXPECT_NEAR(found[0].rect.Center().x, 2.5 / 13, 1e-9);
}

}  // namespace
}  // namespace velmor::inference::yolo
