// The output of a model: one tensor of 32-bit floats per output, quantised values already
// dequantised.

#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor::inference {

struct Tensor {
  // The size of each dimension, outermost first. A core that flattens its outputs gives one.
  std::vector<int64_t> shape;
  std::vector<float> values;  // Row-major.
};

using ModelOutput = std::vector<Tensor>;

// The values of a quantised tensor: each byte q is (q - zero_point) × scale.
std::vector<float> Dequantize(std::span<const uint8_t> bytes, float scale, int32_t zero_point);

}  // namespace velmor::inference
