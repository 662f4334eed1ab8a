// The 16-bit checksums with which the binary frames of the sensors end.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/crc.h"

namespace velmor::sensors {

struct Checksum {
  static constexpr size_t kSize = 2;

  const Crc<uint16_t>& crc;
  ByteOrder order;

  // `content` followed by its checksum.
  std::string Append(std::string_view content) const {
    return ByteWriter(order).Bytes(content).Uint16(crc(content)).Take();
  }

  // Whether `frame` ends with the checksum of all that comes before.
  bool Ends(std::string_view frame) const {
    return frame.size() >= kSize && Append(frame.substr(0, frame.size() - kSize)) == frame;
  }
};

inline constexpr Checksum kModbusChecksum{kCrc16Modbus, ByteOrder::kLittle};
inline constexpr Checksum kXmodemChecksum{kCrc16Xmodem, ByteOrder::kBig};

}  // namespace velmor::sensors
