#include "devices/video/inference/ssd.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "base/processor_bound.h"
#include "support/expect.h"

namespace velmor::inference::ssd {
namespace {

struct Detection {
  Rectangle rect;
  float class_index = 0;
  float score = 0;
};

Tensor Flat(std::vector<float> values) {
  // Members are initialised in the order written, so the size is read before the vector is moved
  // from.
  return {.shape = {static_cast<int64_t>(values.size())}, .values = std::move(values)};
}

ModelOutput Outputs(const std::vector<Detection>& detections) {
  std::vector<float> locations;
  std::vector<float> classes;
  std::vector<float> scores;
  for (const Detection& detection : detections) {
    const Rectangle& r = detection.rect;
    // Top, left, bottom, right: y goes before x, and ParseBoxes() has to swap them back.
    for (double value : {r.min.y, r.min.x, r.max.y, r.max.x}) {
      locations.push_back(static_cast<float>(value));
    }
    classes.push_back(detection.class_index);
    scores.push_back(detection.score);
  }
  return {Flat(locations), Flat(classes), Flat(scores),
          Flat({static_cast<float>(detections.size())})};
}

const Metadata kLabels{{{0, "person"}, {16, "cat"}, {17, "dog"}}};

std::string Found(const ModelOutput& output, double confidence = 0.25) {
  std::string found;
  for (const Candidate& candidate : MUST(HandleSsd(output, kLabels, confidence))) {
    found += (found.empty() ? "" : " ") + candidate.label + "@" +
             fmt::format("{:.2f}", candidate.probability);
  }
  return found;
}

TEST(SsdTest, ReadsBoxesInOutputOrder) {
  // The class 16.7 must be cut to 16, the cat; rounding would give 17, the dog.
  const ModelOutput output = Outputs({{{{0.1, 0.2}, {0.3, 0.4}}, 16.7F, 0.9F}});
  const std::vector<Box> boxes = MUST(ParseBoxes(output));
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_FLOAT_EQ(boxes[0].rect.min.x, 0.1F);
  EXPECT_FLOAT_EQ(boxes[0].rect.min.y, 0.2F);
  EXPECT_FLOAT_EQ(boxes[0].rect.max.x, 0.3F);
  EXPECT_FLOAT_EQ(boxes[0].rect.max.y, 0.4F);
  EXPECT_EQ(boxes[0].index, 16);

  const std::vector<Candidate> candidates = MUST(HandleSsd(output, kLabels, 0.3));
  ASSERT_EQ(candidates.size(), 1);
  EXPECT_EQ(candidates[0].label, "cat");
  EXPECT_EQ(candidates[0].class_index, 16);
  EXPECT_EQ(candidates[0].display_as, "");
  EXPECT_FLOAT_EQ(candidates[0].probability, 0.9F);
}

TEST(SsdTest, OutputsOfAnotherShapeGiveNoBoxes) {
  const Detection one{{{0, 0}, {1, 1}}, 0, 0.9F};
  ModelOutput three = Outputs({one});
  three.pop_back();
  ModelOutput two_counts = Outputs({one});
  two_counts[3] = Flat({1, 1});
  ModelOutput short_locations = Outputs({one, one});
  // Two boxes need eight coordinates, and seven are left.
  short_locations[0].values.pop_back();
  ModelOutput huge_count = Outputs({one});
  huge_count[3] = Flat({1e30F});
  for (const ModelOutput& output : {three, two_counts, short_locations, huge_count}) {
    EXPECT_EQ(MUST(ParseBoxes(output)).size(), 0);
  }

  ModelOutput fractional = Outputs({one, one, one});
  // Cut to 2, although the lists hold a third box.
  fractional[3] = Flat({2.9F});
  EXPECT_EQ(MUST(ParseBoxes(fractional)).size(), 2);

  for (float count : {-1.0F, NAN}) {
    ModelOutput bad = Outputs({one});
    bad[3] = Flat({count});
    // The first 21 characters end before the value, which the message goes on to print.
    EXPECT_EQ(ErrorText(HandleSsd(bad, kLabels, 0.3)).substr(0, 21), "invalid SSD box count");
  }

  ModelOutput nested = Outputs({one});
  // The four values stay, and ParseBoxes() alone would accept them; HandleSsd() looks at the
  // shapes before it parses.
  nested[0].shape = {1, 4};
  EXPECT_EQ(ErrorText(HandleSsd(nested, kLabels, 0.3)), "unexpected SSD output shape");
}

TEST(SsdTest, SuppressesBoxesInsideBetterOnes) {
  // The lower box lies 60% or 48% inside the higher one.
  const Rectangle high{{0, 0}, {0.5, 1}};
  const Rectangle sixty{{0.2, 0}, {0.7, 1}};
  // 48% lies between the class threshold of 45% and the general one of 50%, so this box falls to a
  // better one of its own class but survives one of another.
  const Rectangle forty_eight{{0.26, 0}, {0.76, 1}};
  const struct {
    std::vector<Detection> detections;
    std::string found;
  } cases[] = {
      {{{high, 16, 0.9F}, {sixty, 17, 0.8F}}, "cat@0.90"},
      {{{sixty, 17, 0.8F}, {high, 16, 0.9F}}, "cat@0.90"},
      {{{high, 16, 0.9F}, {forty_eight, 17, 0.8F}}, "cat@0.90 dog@0.80"},
      {{{high, 16, 0.9F}, {forty_eight, 16, 0.8F}}, "cat@0.90"},
      // Over the loser's own area: a small better box inside half of a large one.
      {{{{{0, 0}, {1, 1}}, 0, 0.5F}, {{{0, 0}, {0.5, 1}}, 16, 0.9F}}, "person@0.50 cat@0.90"},
      {{{{{0, 0}, {1, 1}}, 0, 0.5F}, {{{0, 0}, {0.6, 1}}, 16, 0.9F}}, "cat@0.90"},
      // Equal scores: the earlier box goes.
      {{{high, 16, 0.7F}, {sixty, 17, 0.7F}}, "dog@0.70"},
      // Touching boxes do not overlap.
      {{{high, 16, 0.9F}, {{{0.5, 0}, {1, 1}}, 16, 0.8F}}, "cat@0.90 cat@0.80"},
      // At the confidence setting is not above it; a class without a label has none.
      {{{high, 16, 0.25F}, {{{0.6, 0}, {1, 1}}, 99, 0.5F}}, "@0.50"},
  };
  for (const auto& [detections, found] : cases) {
    EXPECT_EQ(Found(Outputs(detections)), found) << found;
  }
}

TEST(SsdTest, ABeatenBoxStillSuppressesWithTheScoreItHadAtItsTurn) {
  // b beats a; a, compared by its own copy, still beats c.
  const Detection a{{{0.3, 0}, {0.7, 1}}, 0, 0.8F};
  const Detection b{{{0, 0}, {0.6, 1}}, 0, 0.9F};
  // Of the width of c, 0.5, a covers 0.3, or 60%, but b only 0.2, or 40%. So c falls to a alone,
  // and would be found if a beaten box stopped suppressing.
  const Detection c{{{0.4, 0}, {0.9, 1}}, 16, 0.7F};
  EXPECT_EQ(Found(Outputs({a, b, c})), "person@0.90");
}

TEST(SsdTest, BoxesWithoutAFinitePlaceOrScoreAreNoDetections) {
  const double inf = std::numeric_limits<double>::infinity();
  // Scores below each of the numeric scores it is paired with, so where the other box covers it,
  // it survives only because that box is dropped before suppression.
  const Detection cat{{{0, 0}, {0.4, 1}}, 16, 0.8F};
  const struct {
    std::vector<Detection> detections;
    std::string found;
  } cases[] = {
      // No reply could carry their places.
      {{cat, {{{NAN, 0}, {0.5, 1}}, 17, 0.9F}}, "cat@0.80"},
      {{cat, {{{0.6, 0}, {inf, 1}}, 17, 0.9F}}, "cat@0.80"},
      // Nor do they suppress the boxes that they cover, or that a score of no number follows.
      {{cat, {{{-inf, -inf}, {inf, inf}}, 0, 0.95F}}, "cat@0.80"},
      {{cat, {{{0, 0}, {0.4, 1}}, 0, NAN}}, "cat@0.80"},
  };
  for (const auto& [detections, found] : cases) {
    EXPECT_EQ(Found(Outputs(detections)), found) << found;
  }
}

TEST(SsdTest, SuppressionStopsWhenTheProcessorBoundIsSpent) {
  // As many boxes as the outputs can hold, every one above the setting and over every other.
  const std::vector<Detection> many(40000, Detection{{{0, 0}, {1, 1}}, 16, 0.9F});
  const ModelOutput output = Outputs(many);
  // With equal scores the earlier box is set to 0 at its first comparison, but its copy goes on to
  // the end of the list. Nothing shortens the work of 40000 × 39999 / 2, about 800 million pairs.
  const ProcessorBound bound(std::chrono::milliseconds(200));
  EXPECT_TRUE(HandleSsd(output, kLabels, 0.3).Is(kErrProcessorTimeExceeded));
}

}  // namespace
}  // namespace velmor::inference::ssd
