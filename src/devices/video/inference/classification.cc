#include "devices/video/inference/classification.h"

#include <string>

#include "base/error.h"

namespace velmor::inference {

Result<std::vector<ImageClassScore>> ParseImageClassScores(const ModelOutput& output) {
  for (const Tensor& tensor : output) {
    if (tensor.shape.size() != 1) return Error("unexpected output shape");
  }
  if (output.size() != 1) return Error("should have one output tensor only");
  std::vector<ImageClassScore> scores;
  scores.reserve(output[0].values.size());
  for (float value : output[0].values) {
    scores.push_back({static_cast<int>(scores.size()), static_cast<double>(value)});
  }
  return scores;
}

std::vector<Candidate> ImageClassCandidates(const std::vector<ImageClassScore>& scores,
                                            const IndexLabels& labels) {
  std::vector<Candidate> candidates;
  candidates.reserve(scores.size());
  for (const ImageClassScore& score : scores) {
    const auto label = labels.find(score.index);
    candidates.push_back(
        {.label = label == labels.end() ? std::to_string(score.index) : label->second,
         .class_index = score.index,
         .probability = score.score});
  }
  return candidates;
}

Result<std::vector<Candidate>> ClassifyImage(const ModelOutput& output, const IndexLabels& labels,
                                             double confidence) {
  Candidate best;
  for (Candidate& candidate : ImageClassCandidates(TRY(ParseImageClassScores(output)), labels)) {
    if (candidate.probability > best.probability) best = std::move(candidate);
  }
  if (best.probability < confidence) best.display_as = "Unknown";
  return std::vector{std::move(best)};
}

}  // namespace velmor::inference
