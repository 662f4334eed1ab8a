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

// The output as nested lists: one tensor for each item of the outermost list. A core that gives
// several flat outputs gives one tensor each; one that gives a single tensor of shape [2, 3, 4]
// gives two of shape [3, 4].
using ModelOutput = std::vector<Tensor>;

// The values of a quantised tensor: each byte q is (q - zero_point) × scale.
std::vector<float> Dequantize(std::span<const uint8_t> bytes, float scale, int32_t zero_point);

}  // namespace velmor::inference
