// The filters and transforms that clients of the inference routes apply, by name, to the
// predictions that a model has given them: keep some, reorder them, or turn them into one value.
// "ModelDefault" applies what the named model's settings file prescribes for its readings.

#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "devices/video/inference/candidate.h"
#include "devices/video/inference/model_component.h"
#include "value/value.h"

namespace velmor::video {

// Every failure is a parameter error (status 400): "invalid operation" for a name that is not
// exactly one of the operations, a value that does not convert ("unable to cast ..."), a negative
// count, or why the model's settings give no default. The two count filters sort `candidates`
// by probability; the order among equal probabilities is not defined.
Result<std::vector<inference::Candidate>> FilterPredictions(
    std::vector<inference::Candidate> candidates, std::string_view operation,
    std::string_view value, const inference::ModelComponent& models);

// A list of candidates, a count, a text, a list of texts, or the model's default value. `value`
// is read only by "ModelDefault", as the model's name.
Result<Value> TransformPredictions(const std::vector<inference::Candidate>& candidates,
                                   std::string_view operation, std::string_view value,
                                   const inference::ModelComponent& models);

}  // namespace velmor::video
