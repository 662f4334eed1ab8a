// What the frames of a first-generation dongle carry: the replies to requests and its own notices.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "devices/serial/zigbee/protocol/records.h"
#include "devices/serial/zigbee/protocol/wire.h"
#include "devices/serial/zigbee/v1/command.h"

namespace velmor::zigbee_v1 {

inline constexpr ErrorKind kErrPayloadTooShort{"payload too short"};
// A report's attributes are laid out by their types alone, so bytes left after them mean that one
// of its values is longer than its type says.
inline constexpr ErrorKind kErrReportTooLong{"report longer than its attribute values"};

struct CommandStatus {
  uint8_t code = 0;

  bool Success() const { return code == 0; }

  // "Device not found"; a code that is not listed, in hexadecimal.
  std::string String() const;
};

struct DeviceCount {
  int count = 0;
};

struct DeviceListEntry {
  std::string description;  // The model name.
  zigbee::DeviceId device_id;
};

using DeviceListPage = zigbee::Page<DeviceListEntry>;
using WhitelistPage = zigbee::Page<zigbee::WhitelistEntry>;

// User data from one of Velmor's own devices.
struct PassThrough {
  zigbee::DeviceId device_id;
  std::string user_data;
};

// The configurations that the device could read; it leaves out the others.
struct GetReportConfigReply {
  zigbee::DeviceCluster cluster;
  std::vector<zigbee::ReportingConfig> configs = {};
};

struct SetReportConfigReply {
  zigbee::DeviceCluster cluster;
  CommandStatus status;
  zigbee::AttributeId refused_attribute = 0;  // Only after a failure.
};

// The answer to a question about one byte of a light's state: on or off, level, hue, saturation, or
// the bits of its colour capabilities.
struct EndpointState {
  zigbee::DeviceId device_id;
  zigbee::Endpoint endpoint = 0;
  uint8_t value = 0;
};

struct ZoneStatusChangeNotification {
  uint16_t zone_status = 0;
  uint8_t extended_status = 0;
  uint8_t zone_id = 0;
  uint16_t delay = 0;
};

struct ZoneEnrollRequest {
  uint16_t zone_type = 0;
  zigbee::ManufacturerId manufacturer_id = 0;
};

// A command that a device sent from its IAS zone cluster, the only cluster supported.
struct ZclCommand {
  zigbee::DeviceCluster cluster;
  zigbee::ManufacturerId manufacturer_id = 0;
  uint8_t command_id = 0;
  std::variant<std::monostate, ZoneStatusChangeNotification, ZoneEnrollRequest> data;
};

// Empty for a command whose reply has no known layout.
using Payload = std::variant<std::monostate, CommandStatus, zigbee::AppVersion, zigbee::NetworkInfo,
                             zigbee::DeviceId, DeviceCount, zigbee::DeviceInfo, DeviceListPage,
                             PassThrough, zigbee::StatusReport, GetReportConfigReply,
                             SetReportConfigReply, WhitelistPage, ZclCommand, EndpointState>;

// Firmware 0.9 put the device's type, and three unused bytes, in front of its information.
enum class DeviceInfoLayout { kShort, kTyped };

DeviceInfoLayout DeviceInfoLayoutOf(const zigbee::AppVersion& firmware);

// Decodes the record that goes with `code`, and ignores any bytes after it, except after an
// attribute report (kErrReportTooLong). A dongle that cannot
// serve a request answers with a status byte alone, whatever the command; any other record that is
// cut short fails with kErrPayloadTooShort.
Result<Payload> UnmarshalPayload(CommandCode code, std::string_view bytes, DeviceInfoLayout layout);

// The record with the names of its fields, for the trace log.
std::string DescribePayload(const Payload& payload);

}  // namespace velmor::zigbee_v1
