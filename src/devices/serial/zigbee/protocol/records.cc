#include "devices/serial/zigbee/protocol/records.h"

#include "base/bytes.h"

namespace velmor::zigbee {

uint16_t AppVersion::Raw() const {
  return static_cast<uint16_t>(major << 12 | minor << 8 | patch << 4 | pre_release);
}

std::string DeviceTypeName(DeviceType type) {
  switch (type) {
    case DeviceType::kInvalid:
      return "Unknown Device";
    case DeviceType::kCoordinator:
      return "Coordinator";
    case DeviceType::kRouter:
      return "Router";
    case DeviceType::kEndDevice:
      return "End Device";
    case DeviceType::kSleep:
      return "Sleep End Device";
  }
  return fmt::format("invalid({})", static_cast<int>(type));
}

UplinkData ZoneStatusUplink(DeviceId device_id, Endpoint endpoint, uint16_t zone_status) {
  return {.device_id = device_id,
          .endpoint = endpoint,
          .cluster_id = kClusterIasZone,
          .attribute = {kAttributeZoneStatus, kTypeBitmap16,
                        ByteWriter(ByteOrder::kLittle).Uint16(zone_status).Take()}};
}

std::string WhitelistEntry::String() const {
  return fmt::format("{:04X}/{:04X}/{:04X}", manufacturer_id, cluster_id, attribute_id);
}

}  // namespace velmor::zigbee
