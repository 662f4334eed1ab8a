/*
 * Converts device ids to hyphenated hexadecimal text and back, most significant byte first in both
 * directions, so that String() and DeviceIdFromString() undo each other.
 */
#include "devices/serial/zigbee/protocol/device_id.h"

#include <algorithm>

#include "base/bytes.h"
#include "base/encoding.h"

namespace velmor::zigbee {

std::string DeviceId::String() const {
  std::string text = DumpBytes(ByteWriter(ByteOrder::kBig).Uint64(raw).Data());
  std::ranges::replace(text, ' ', '-');
  return text;
}

Result<DeviceId> DeviceIdFromString(std::string_view text) {
  std::string digits(text);
  std::erase(digits, '-');

  const std::string bytes = TRY(DecodeHex(digits));
  // Sixteen digits decode to eight bytes; shorter or longer ids end here.
  if (bytes.size() != sizeof(DeviceId::raw)) return Error("device id must be 8 bytes long");
  return DeviceId{ByteReader(bytes, ByteOrder::kBig).Uint64()};
}

}  // namespace velmor::zigbee
