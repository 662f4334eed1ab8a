/*
 * Turns quantised bytes into floats, keeping their order.
 */
#include "devices/video/inference/tensor.h"

namespace velmor::inference {

std::vector<float> Dequantize(std::span<const uint8_t> bytes, float scale, int32_t zero_point) {
  std::vector<float> values;
  values.reserve(bytes.size());
  for (uint8_t byte : bytes) {
    // Subtracted as signed integers: byte 0 with a zero point of 128 gives -128.
    values.push_back(static_cast<float>(static_cast<int32_t>(byte) - zero_point) * scale);
  }
  return values;
}

}  // namespace velmor::inference
