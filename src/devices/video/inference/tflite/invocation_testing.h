// The least that an inference can cost: the interpreter invoked on an input filled once, with no
// picture to decode or scale and no output to read. Benchmarks set the core's times beside it.

#pragma once

#include <string>
#include <vector>

#include "base/duration.h"
#include "base/result.h"
#include "devices/video/inference/tflite/runtime.h"

namespace velmor::inference {

// The time of each of `runs` invocations of `model`, after one that is not counted.
Result<std::vector<Duration>> TimeBareInvocations(const TfLiteRuntime& runtime,
                                                  const std::string& model, int runs);

}  // namespace velmor::inference
