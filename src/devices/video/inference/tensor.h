// The output of a model: one tensor of 32-bit floats per output, quantised values already
// dequantised.

#pragma once

#include <cstdint>
#include <vector>

namespace velmor::inference {

struct Tensor {
  // The size of each dimension, outermost first. A core that flattens its outputs gives one.
  std::vector<int64_t> shape;
  std::vector<float> values;  // Row-major.
};

using ModelOutput = std::vector<Tensor>;

}  // namespace velmor::inference
