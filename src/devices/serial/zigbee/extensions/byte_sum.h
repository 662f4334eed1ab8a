// The sum on which the checksums of Velmor's own devices are built.

#pragma once

#include <cstdint>
#include <string_view>

namespace velmor::zigbee {

// Modulo 256.
constexpr uint8_t ByteSum(std::string_view bytes) {
  uint8_t sum = 0;
  for (const char byte : bytes) sum += static_cast<uint8_t>(byte);
  return sum;
}

}  // namespace velmor::zigbee
