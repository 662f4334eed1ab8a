/*
 * Turns the four flat outputs of a model into labelled candidates. HandleSsd() checks the shapes,
 * has ParseBoxes() join the lists by position, drops hopeless boxes before the quadratic
 * suppression, and then maps class indexes to labels. Suppression marks a loser with confidence 0
 * instead of erasing it, so the scores are tested once more at the end.
 */
#include "devices/video/inference/ssd.h"

#include <cmath>

#include "base/error.h"
#include "devices/video/inference/suppression.h"

namespace velmor::inference::ssd {

Result<std::vector<Box>> ParseBoxes(const ModelOutput& output) {
  if (output.size() != 4 || output[3].values.size() != 1) return std::vector<Box>();
  const double count_value = output[3].values[0];
  // Negated so that NaN, for which the comparison is false, fails too.
  if (!(count_value >= 0)) return Errorf("invalid SSD box count {}", count_value);
  const std::vector<float>& locations = output[0].values;
  const std::vector<float>& classes = output[1].values;
  const std::vector<float>& scores = output[2].values;
  // Compared as a float first, so that no count is too large to be made whole.
  if (count_value >= static_cast<double>(scores.size()) + 1) return std::vector<Box>();
  // Drops a fraction: 2.9 counts two boxes.
  const auto count = static_cast<size_t>(count_value);
  if (classes.size() < count || scores.size() < count || locations.size() < 4 * count) {
    return std::vector<Box>();
  }

  std::vector<Box> boxes;
  boxes.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const float* location = &locations[4 * i];
    // Cuts towards zero, 16.7 to 16. NaN, infinities and anything of 2^30 or more in size become
    // -1 below, as converting a value that an int cannot hold is undefined.
    const double index = std::trunc(classes[i]);
    boxes.push_back({.rect = {{location[1], location[0]}, {location[3], location[2]}},
                     .confidence = scores[i],
                     .index = std::isfinite(index) && std::abs(index) < 1 << 30
                                  ? static_cast<int>(index)
                                  : -1});
  }
  return boxes;
}

Result<std::vector<Candidate>> HandleSsd(const ModelOutput& output, const Metadata& metadata,
                                         double confidence) {
  for (const Tensor& tensor : output) {
    if (tensor.shape.size() != 1) return Error("unexpected SSD output shape");
  }
  std::vector<Box> boxes = TRY(ParseBoxes(output));
  KeepContenders(boxes, confidence);
  TRY(GeneralFilter(boxes));
  // The lower threshold of this pass catches boxes of one class that overlap by between 45% and
  // 50%.
  TRY(ClassFilter(boxes));

  std::vector<Candidate> candidates;
  for (const Box& box : boxes) {
    if (!(box.confidence > confidence)) continue;
    const auto label = metadata.labels.find(box.index);
    candidates.push_back({.rect = box.rect,
                          .label = label == metadata.labels.end() ? "" : label->second,
                          .class_index = box.index,
                          .probability = box.confidence});
  }
  return candidates;
}

}  // namespace velmor::inference::ssd
