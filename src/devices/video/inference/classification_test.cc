#include "devices/video/inference/classification.h"

#include "support/expect.h"

namespace velmor::inference {
namespace {

Tensor Scores(std::vector<float> values) {
  return {.shape = {static_cast<int64_t>(values.size())}, .values = std::move(values)};
}

TEST(ClassificationTest, TakesTheBestClass) {
  const IndexLabels labels{{1, "car"}};
  const ModelOutput output{Scores({0.1F, 0.7F, 0.2F})};
  const Candidate car = MUST(ClassifyImage(output, labels, 0.5)).at(0);
  EXPECT_EQ(car.label, "car");
  EXPECT_EQ(car.class_index, 1);
  EXPECT_EQ(car.probability, 0.7F);
  EXPECT_EQ(car.display_as, "");
  EXPECT_EQ(car.rect, Rectangle());

  const Candidate unsure = MUST(ClassifyImage(output, labels, 0.8)).at(0);
  EXPECT_EQ(unsure.label, "car");
  EXPECT_EQ(unsure.display_as, "Unknown");

  const Candidate tie = MUST(ClassifyImage({Scores({0, 0.4F, 0.4F})}, labels, 0)).at(0);
  EXPECT_EQ(tie.label, "car");
  const Candidate unlabelled = MUST(ClassifyImage({Scores({0, 0, 0.4F})}, labels, 0)).at(0);
  EXPECT_EQ(unlabelled.label, "2");

  const Candidate nothing = MUST(ClassifyImage({Scores({0, -1})}, labels, 0.5)).at(0);
  EXPECT_EQ(nothing.label, "");
  EXPECT_EQ(nothing.class_index, 0);
  EXPECT_EQ(nothing.display_as, "Unknown");
}

TEST(ClassificationTest, NeedsOneFlatOutput) {
  EXPECT_EQ(ErrorText(ClassifyImage({Tensor{.shape = {1, 2}, .values = {0, 1}}}, {}, 0)),
            "unexpected output shape");
  EXPECT_EQ(ErrorText(ClassifyImage({Scores({1}), Scores({1})}, {}, 0)),
            "should have one output tensor only");
  EXPECT_EQ(ErrorText(ClassifyImage({}, {}, 0)), "should have one output tensor only");
}

}  // namespace
}  // namespace velmor::inference
