/*
 * Applies a named operation to a model's predictions: FilterPredictions gives back a list,
 * TransformPredictions turns a list into one Value. Both compare the name with their operations in
 * turn, case included, and a name that matches none ends as an invalid operation. `value` arrives
 * as text and is converted by the operation that needs it, so a bad count or threshold comes to
 * light when that operation is chosen. The filters take the candidates over and change them in
 * place.
 */
#include "devices/video/processing/predictions.h"

#include <algorithm>

#include "base/numbers.h"
#include "devices/common/errors/domain_error.h"
#include "value/record.h"

namespace velmor::video {
namespace {

using inference::Candidate;

constexpr std::string_view kModelDefault = "ModelDefault";

// Keeps the cause's text but makes it a parameter error, which clients get as status 400. The
// empty name leaves the text without a prefix, unlike "count must not be negative" in CountOf.
Error InvalidParameter(const Error& cause) { return devices::ParameterError("", cause.Text()); }

Error InvalidOperation() { return devices::ParameterError("", "invalid operation"); }

Result<size_t> CountOf(std::string_view value) {
  const Result<int64_t> count = CastTextToInt64(value);
  if (!count) return InvalidParameter(count.error());
  // Refused rather than read as none: a client that sends a negative count has made a mistake.
  if (*count < 0) return devices::ParameterError("count", "must not be negative");
  // The sign has been checked, so the cast cannot wrap round to a huge count.
  return static_cast<size_t>(*count);
}

Result<double> ThresholdOf(std::string_view value) {
  const Result<double> threshold = CastTextToFloat64(value);
  if (!threshold) return InvalidParameter(threshold.error());
  return *threshold;
}

Result<inference::PostProcessing> ModelDefault(std::string_view model,
                                               const inference::ModelComponent& models) {
  Result<inference::PostProcessing> processing = models.GetFilterAndTransformOfModel(model);
  if (!processing) return InvalidParameter(processing.error());
  return processing;
}

template <typename Keep>
std::vector<Candidate> KeepIf(std::vector<Candidate> candidates, Keep keep) {
  // erase_if removes what its predicate accepts, hence the negation. The survivors keep their
  // order.
  std::erase_if(candidates, [&keep](const Candidate& candidate) { return !keep(candidate); });
  return candidates;
}

Result<std::vector<Candidate>> PickFirstN(std::vector<Candidate> candidates, bool ascending,
                                          std::string_view value) {
  const size_t count = TRY(CountOf(value));
  // The sort works inside the vector, so cutting off the tail leaves the chosen ones: 0.2, 0.9,
  // 0.5 with a descending count of 2 ends as 0.9, 0.5. A count past the end, such as 10, keeps all
  // three.
  candidates.resize(inference::SortPickFirstN(candidates, ascending, count).size());
  return candidates;
}

}  // namespace

Result<std::vector<Candidate>> FilterPredictions(std::vector<Candidate> candidates,
                                                 std::string_view operation, std::string_view value,
                                                 const inference::ModelComponent& models) {
  if (operation == "None") return candidates;
  if (operation == "PickHighestN") return PickFirstN(std::move(candidates), false, value);
  if (operation == "PickLowestN") return PickFirstN(std::move(candidates), true, value);
  if (operation == "LabelEqualsTo") {
    return KeepIf(std::move(candidates),
                  [value](const Candidate& candidate) { return candidate.label == value; });
  }
  if (operation == "PickHigherThanX" || operation == "PickLowerThanX") {
    const double threshold = TRY(ThresholdOf(value));
    const bool higher = operation == "PickHigherThanX";
    return KeepIf(std::move(candidates), [threshold, higher](const Candidate& candidate) {
      // Both comparisons are strict: at a threshold of 0.5 a probability of exactly 0.5 passes
      // neither.
      return higher ? candidate.probability > threshold : candidate.probability < threshold;
    });
  }
  if (operation == kModelDefault) {
    return TRY(ModelDefault(value, models)).filter(std::move(candidates));
  }
  return InvalidOperation();
}

Result<Value> TransformPredictions(const std::vector<Candidate>& candidates,
                                   std::string_view operation, std::string_view value,
                                   const inference::ModelComponent& models) {
  if (operation == "None") return ToValue(candidates);
  if (operation == "Count") return Value(static_cast<int64_t>(candidates.size()));
  if (operation == "Labels") return inference::TransformLabels(candidates, false);
  if (operation == "FirstLabel") return inference::TransformLabels(candidates, true);
  if (operation == kModelDefault) return TRY(ModelDefault(value, models)).transform(candidates);
  return InvalidOperation();
}

}  // namespace velmor::video
