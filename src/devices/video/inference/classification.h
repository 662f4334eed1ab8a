// Image classification: the model scores every class, and the best one is the result.

#pragma once

#include <vector>

#include "base/result.h"
#include "devices/video/inference/candidate.h"
#include "devices/video/inference/labels.h"
#include "devices/video/inference/tensor.h"

namespace velmor::inference {

struct ImageClassScore {
  int index = 0;
  double score = 0;
};

// The scores of the model's only output, which the core delivers as a flat list.
Result<std::vector<ImageClassScore>> ParseImageClassScores(const ModelOutput& output);

// One candidate per score, labelled from `labels` or else with its index, and without a box.
std::vector<Candidate> ImageClassCandidates(const std::vector<ImageClassScore>& scores,
                                            const IndexLabels& labels);

// The best-scoring class (the lower index of equal scores), shown as "Unknown" when it scores
// below `confidence`. With no score above 0 it is an empty candidate.
Result<std::vector<Candidate>> ClassifyImage(const ModelOutput& output, const IndexLabels& labels,
                                             double confidence);

}  // namespace velmor::inference
