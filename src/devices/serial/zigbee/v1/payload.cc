/*
 * Decodes the payload of one dongle frame into the record that belongs to its command code.
 * UnmarshalPayload wraps the bytes in a little-endian reader, ReadPayload picks the function for
 * the code, and that function takes its fields off the reader in wire order. Fields listed in
 * braces are evaluated left to right, so reordering them changes what is decoded. Reading past the
 * end does not stop a function: missing bytes read as zero, and UnmarshalPayload asks the reader
 * at the end whether the bytes sufficed.
 */
#include "devices/serial/zigbee/v1/payload.h"

#include <array>

#include "base/bytes.h"

namespace velmor::zigbee_v1 {
namespace {

using zigbee::DeviceId;
using zigbee::ReadDeviceId;
using zigbee::ReadList;
using zigbee::ReadPage;

constexpr uint8_t kStatusUnspecifiedError = 0xFF;
constexpr std::array<std::string_view, 16> kStatusTexts = {
    "Success",
    "Frame type error",
    "Endpoint error",
    "Sequence error",
    "Unsupport command",
    "Checksum error",
    "Address error",
    "Device not found",
    "Length error",
    "Command failed",
    "Device is busy",
    "Response error",
    "Upgrade version error",
    "Upgrade is oversized",
    "Upgrade abort",
    "Upgrade file error",
};

constexpr uint8_t kNetworkCreatedBit = 0x01;
constexpr uint8_t kPermitJoinBit = 0x02;

zigbee::DeviceCluster ReadDeviceCluster(ByteReader& reader) {
  return {ReadDeviceId(reader), reader.Uint8(), reader.Uint16()};
}

// Four nibbles of one word, the highest first: 0x0912 gives 0, 9, 1 and 2.
zigbee::AppVersion ReadAppVersion(ByteReader& reader) {
  const int word = reader.Uint16();
  return {word >> 12, (word >> 8) & 0xF, (word >> 4) & 0xF, word & 0xF};
}

zigbee::NetworkInfo ReadNetworkInfo(ByteReader& reader) {
  const DeviceId device_id = ReadDeviceId(reader);
  // Read ahead of the braces because one byte feeds two fields: 0x03 is a created network that
  // permits joining, 0x01 one that does not.
  const uint8_t mask = reader.Uint8();
  return {.device_id = device_id,
          .permit_join = (mask & kPermitJoinBit) != 0,
          .network_created = (mask & kNetworkCreatedBit) != 0,
          .device_type = zigbee::DeviceType{reader.Uint8()},
          .pan_id = reader.Uint16(),
          .channel = reader.Uint8(),
          .radio_power = reader.Uint8()};
}

zigbee::DeviceInfo ReadDeviceInfo(ByteReader& reader, DeviceInfoLayout layout) {
  constexpr size_t kUnusedBytes = 3;
  constexpr size_t kFunctionSize = 3;

  zigbee::DeviceInfo info;
  // The short layout starts at the device id and leaves device_type at its default.
  if (layout == DeviceInfoLayout::kTyped) {
    info.device_type = zigbee::DeviceType{reader.Uint8()};
    reader.Skip(kUnusedBytes);
  }
  info.device_id = ReadDeviceId(reader);

  // A device whose list of functions is incomplete is still a device.
  const size_t count = reader.Uint8();
  // All or nothing: with a count of 2 and only 5 of the 6 bytes left, the list stays empty.
  // Returning before any read past the end also keeps the reader's check good, so UnmarshalPayload
  // still accepts the device.
  if (reader.Remaining() < count * kFunctionSize) return info;
  while (info.functions.size() < count) info.functions.push_back({reader.Uint8(), reader.Uint16()});
  return info;
}

DeviceListEntry ReadDeviceListEntry(ByteReader& reader) {
  return {std::string(reader.Bytes(reader.Uint8())), ReadDeviceId(reader)};
}

zigbee::WhitelistEntry ReadWhitelistEntry(ByteReader& reader) {
  return {reader.Uint16(), reader.Uint16(), reader.Uint16()};
}

WhitelistPage ReadWhitelistPage(ByteReader& reader) {
  constexpr size_t kCapacitySize = 2;
  // The capacity stands in front of the page and is not kept.
  reader.Skip(kCapacitySize);
  return ReadPage(reader, ReadWhitelistEntry);
}

zigbee::AttributeReport ReadAttributeReport(ByteReader& reader) {
  const zigbee::AttributeId id = reader.Uint16();
  const zigbee::AttributeType type = reader.Uint8();
  return {id, type, zigbee::ReadAttributeValue(reader, type)};
}

Result<Payload> ReadStatusReport(ByteReader& reader) {
  zigbee::StatusReport report{ReadDeviceId(reader), reader.Uint8(), reader.Uint16(),
                              ReadList(reader, ReadAttributeReport)};
  // A report that ran out of bytes is left to UnmarshalPayload, which calls it too short; only one
  // that was read in full can be too long.
  if (reader.Check() && reader.Remaining() > 0) {
    return Error(kErrReportTooLong)
        .Wrap("device {} cluster {:04X}", report.device_id.String(), report.cluster_id);
  }
  return report;
}

// The hub asks for one attribute at a time, so a reportable change runs to the end of the payload.
GetReportConfigReply ReadGetReportConfigReply(ByteReader& reader) {
  constexpr size_t kConfigSize = 7;

  GetReportConfigReply reply{ReadDeviceCluster(reader)};
  for (int left = reader.Uint8(); left > 0; --left) {
    // A refused attribute has its status byte and nothing else, so the next status follows at
    // once.
    if (!CommandStatus{reader.Uint8()}.Success()) continue;

    // The copy reads to the very end, while the reader itself moves on by the 2 + 1 + 2 + 2 fixed
    // bytes. UnmarshalPayload does not see the copy run out, so the skip must cover the same
    // bytes.
    ByteReader config = reader;
    reader.Skip(kConfigSize);
    reply.configs.push_back({.attribute_id = config.Uint16(),
                             .attribute_type = config.Uint8(),
                             .min_interval = config.Uint16(),
                             .max_interval = config.Uint16(),
                             .reportable_change = std::string(config.Rest())});
  }
  return reply;
}

SetReportConfigReply ReadSetReportConfigReply(ByteReader& reader) {
  SetReportConfigReply reply{ReadDeviceCluster(reader), {reader.Uint8()}};
  // Success ends the reply after the status; reading an id there would make a good reply too
  // short.
  if (!reply.status.Success()) reply.refused_attribute = reader.Uint16();
  return reply;
}

// Takes the reader by value: the zeros read for a notification's missing tail then leave the
// caller's reader untouched, and UnmarshalPayload does not reject the command as too short.
Result<Payload> ReadZclCommand(ByteReader reader) {
  ZclCommand command;
  command.cluster.device_id = ReadDeviceId(reader);
  command.cluster.endpoint = reader.Uint8();
  command.manufacturer_id = reader.Uint16();
  command.cluster.cluster_id = reader.Uint16();
  command.command_id = reader.Uint8();
  // The caller cannot see this copy run out, so the header is checked here, and ahead of the
  // cluster, which would read as zero and be reported as unsupported.
  if (!reader.Check()) return Error(kErrPayloadTooShort).Wrap("unmarshalling zcl command");
  if (command.cluster.cluster_id != zigbee::kClusterIasZone) {
    return Errorf("unmarshalling zcl command: {:04X}/{:02X} not supported",
                  command.cluster.cluster_id, command.command_id);
  }

  // Older devices end a notification after the status, and the rest reads as zero. A missing status
  // must not: it would say that an alarm is over.
  const bool has_status = reader.Remaining() >= sizeof(ZoneStatusChangeNotification::zone_status);
  if (command.command_id == zigbee::kZoneStatusChangeNotification && has_status) {
    command.data = ZoneStatusChangeNotification{reader.Uint16(), reader.Uint8(), reader.Uint8(),
                                                reader.Uint16()};
  } else if (command.command_id == zigbee::kZoneEnrollRequest) {
    command.data = ZoneEnrollRequest{reader.Uint16(), reader.Uint16()};
  }
  // Any other command, or a notification without its status, is still returned, with its data left
  // empty.
  return command;
}

Result<Payload> ReadPayload(CommandCode code, ByteReader& reader, DeviceInfoLayout layout) {
  using enum CommandCode;
  switch (code) {
    case kCreateNetwork:
    case kLeaveNetwork:
    case kEnableJoining:
    case kRemoveDevice:
    case kBindDevice:
    case kSetReportWhitelist:
    case kSetOnOff:
    case kSetLevel:
    case kSetHue:
    case kSetSaturation:
      return CommandStatus{reader.Uint8()};
    case kAppVersion:
      return ReadAppVersion(reader);
    case kNetworkInfo:
      return ReadNetworkInfo(reader);
    case kDeviceJoined:
    case kDeviceLeft:
      return ReadDeviceId(reader);
    case kNetworkDeviceCount:
    case kBindDeviceCount:
      return DeviceCount{reader.Uint16()};
    case kDeviceInfo:
      return ReadDeviceInfo(reader, layout);
    case kDeviceList:
      return ReadPage(reader, ReadDeviceListEntry);
    case kPassThrough:
      return PassThrough{ReadDeviceId(reader), std::string(reader.Rest())};
    case kStatusReport:
      return ReadStatusReport(reader);
    case kGetReportConfig:
      return ReadGetReportConfigReply(reader);
    case kSetReportConfig:
      return ReadSetReportConfigReply(reader);
    case kGetReportWhitelist:
      return ReadWhitelistPage(reader);
    case kZclUplinkCommand:
      return ReadZclCommand(reader);
    case kGetOnOff:
    case kGetLevel:
    case kGetColorCap:
    case kGetHue:
    case kGetSaturation:
      return EndpointState{ReadDeviceId(reader), reader.Uint8(), reader.Uint8()};
    default:
      // Not an error: a code without a case gives the empty alternative, and its bytes are not
      // looked at.
      return Payload();
  }
}

}  // namespace

std::string CommandStatus::String() const {
  if (code < kStatusTexts.size()) return std::string(kStatusTexts[code]);
  // Hexadecimal without a prefix, so 0x10 reads as "10".
  return code == kStatusUnspecifiedError ? "Unspecified error" : fmt::format("{:x}", code);
}

DeviceInfoLayout DeviceInfoLayoutOf(const zigbee::AppVersion& firmware) {
  constexpr zigbee::AppVersion kFirstTyped{.major = 0, .minor = 9};
  // Strictly less, so 0.9 itself already has the typed layout.
  return firmware.Raw() < kFirstTyped.Raw() ? DeviceInfoLayout::kShort : DeviceInfoLayout::kTyped;
}

Result<Payload> UnmarshalPayload(CommandCode code, std::string_view bytes,
                                 DeviceInfoLayout layout) {
  ByteReader reader(bytes, ByteOrder::kLittle);
  Result<Payload> payload = ReadPayload(code, reader, layout);
  // Replaces whatever ReadPayload made of the zeros, an error of its own included.
  if (!reader.Check()) payload = Result<Payload>(kErrPayloadTooShort);

  // Asks the payload and not the reader, since ReadZclCommand reports a shortage in its own copy.
  // A device count answered with the single byte 0x07 is too short for its two bytes and becomes
  // the status "Device not found".
  if (payload.Is(kErrPayloadTooShort) && bytes.size() == 1) return CommandStatus{ByteAt(bytes, 0)};
  return payload;
}

}  // namespace velmor::zigbee_v1
