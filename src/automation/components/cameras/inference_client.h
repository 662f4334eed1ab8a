// The inference routes of the video manager. Each call is one request, within ten seconds.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "value/record.h"

namespace velmor::inference {

struct Prediction {
  Value bounding_box;
  std::string label;
  std::string display_as;
  int64_t class_index = 0;
  double probability = 0;

  static constexpr auto kFields = Fields(
      Field("BoundingBox", &Prediction::bounding_box), Field("Label", &Prediction::label),
      Field("DisplayAs", &Prediction::display_as), Field("ClassIndex", &Prediction::class_index),
      Field("Probability", &Prediction::probability));
};

using Predictions = std::vector<Prediction>;

struct Findings {
  Value output;
  Predictions predictions;

  static constexpr auto kFields =
      Fields(Field("Output", &Findings::output), Field("Predictions", &Findings::predictions));
};

// A filter or a transformation, under the video manager's name for it.
struct Operation {
  std::string name;
  std::string value;
};

struct Picture {
  std::string file_name;
  std::string bytes;
};

Result<Predictions> Execute(const Context& context, std::string_view model, const Picture& picture);

Result<Predictions> Filter(const Context& context, const Predictions& predictions,
                           const Operation& filter);

Result<Value> Transform(const Context& context, const Predictions& predictions,
                        const Operation& transformation);

// The content of a picture file that shows the predictions on `picture`.
Result<std::string> Draw(const Context& context, const Findings& findings, const Picture& picture);

}  // namespace velmor::inference
