/*
 * Defines four kinds that return their input payload, two of them through the same function. Only
 * a sleep that is cut short gives an error instead.
 */
#include "automation/components/passing/passing.h"

#include "base/embedded.h"

namespace velmor {
EmbeddedFiles PassingFiles();
}

namespace velmor::action {
namespace {

// All the work is in the component's mappings.
Outcome PassOn(Helper& /*helper*/, Payload& input) { return input; }

Outcome Debug(Helper& helper, Payload& input) {
  helper.LogProperties(input, "fernwick.action.component.", "", /*variables_only=*/false);
  return input;
}

Outcome Sleep(Helper& helper, Payload& input) {
  const Duration time = helper.GetProperties().GetDurationDefault("Time", 1000);
  // Waiting on the run's context lets a timeout end the sleep early.
  const Status slept = helper.GetContext().Sleep(time);
  // Verbatim keeps the component's name out of the text, which the test checks.
  if (!slept) return Verbatim(slept.error());
  return input;
}

}  // namespace

Family PassingFamily() {
  return {
      .kinds = {{"Debug", Debug}, {"Empty", PassOn}, {"Sleep", Sleep}, {"Transform", PassOn}},
      .specification = PassingFiles().front().content,
  };
}

}  // namespace velmor::action
