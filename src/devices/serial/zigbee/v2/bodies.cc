/*
 * Decodes the body of a frame into the record for its command. ReadBody chooses by command and
 * hands one reader down through small functions, each of which takes its own fields and leaves the
 * reader at the next one, so a wrong or missing skip shifts everything behind it. Apart from the
 * test for an empty join or leave notice, no length is checked here: ReadBody returns what it
 * read, and whether the bytes sufficed is a question to the reader.
 */
#include "devices/serial/zigbee/v2/bodies.h"

#include "base/utf8.h"
#include "devices/serial/zigbee/v2/catalogue.h"

// The elements of a braced list are evaluated in order, so the readers here list fields as they
// stand on the wire.

namespace velmor::zigbee_v2 {
namespace {

using zigbee::AttributeReport;
using zigbee::DeviceId;
using zigbee::ReadDeviceId;
using zigbee::ReadList;
using zigbee::ReadPage;

constexpr size_t kShortAddressSize = 2;

// A device id and its short address in the network, for which the hub has no use.
DeviceId ReadAddresses(ByteReader& data) {
  const DeviceId id = ReadDeviceId(data);
  data.Skip(kShortAddressSize);
  return id;
}

zigbee::Endpoint ReadEndpoint(ByteReader& data) { return data.Uint8(); }

zigbee::ClusterId ReadCluster(ByteReader& data) { return KnownCluster(data.Uint16()); }

zigbee::DeviceCluster ReadSource(ByteReader& data) {
  return {ReadDeviceId(data), ReadEndpoint(data), ReadCluster(data)};
}

// The length counts the bytes on the wire, so the cleaned name may be shorter than it says.
std::string ReadName(ByteReader& data) {
  return utf8::RemoveNonprintable(data.Bytes(data.Uint8()));
}

// The value is read by the type that KnownType returns, not by the raw byte.
AttributeReport ReadTypedValue(ByteReader& data, zigbee::AttributeId id) {
  const zigbee::AttributeType type = KnownType(data.Uint8());
  return {id, type, zigbee::ReadAttributeValue(data, type)};
}

// The id is read as an argument, before ReadTypedValue starts and reads the type.
AttributeReport ReadAttribute(ByteReader& data) { return ReadTypedValue(data, data.Uint16()); }

// An attribute that the device could not read has neither type nor value.
AttributeReport ReadAttributeWithStatus(ByteReader& data) {
  const zigbee::AttributeId id = data.Uint16();
  // After a failure the next byte belongs to the next attribute; reading a type there would put
  // the rest of the list out of step.
  const bool failed = data.Uint8() != 0;
  return failed ? AttributeReport{id} : ReadTypedValue(data, id);
}

// Plain reports and basic cluster info differ only in how an attribute is laid out, so the caller
// passes the function for one.
zigbee::StatusReport ReadReport(ByteReader& data, AttributeReport (*read_attribute)(ByteReader&)) {
  return {ReadDeviceId(data), ReadEndpoint(data), ReadCluster(data),
          ReadList(data, read_attribute)};
}

// Major and minor share a byte, four bits each, so both must be taken before the patch byte.
Version ReadVersion(ByteReader& data) {
  return {.major = static_cast<int>(data.Bits(4)),
          .minor = static_cast<int>(data.Bits(4)),
          .patch = data.Uint8()};
}

zigbee::DeviceType ReadDeviceType(ByteReader& data) {
  const auto type = static_cast<zigbee::DeviceType>(data.Uint8());
  // A byte beyond kSleep becomes kInvalid, so later code does not meet a higher value than it
  // knows.
  return type <= zigbee::DeviceType::kSleep ? type : zigbee::DeviceType::kInvalid;
}

zigbee::NetworkInfo ReadNetwork(ByteReader& data) {
  const DeviceId coordinator = ReadDeviceId(data);
  // Six unused bits and the two flags make up one byte, so the device type behind them starts on a
  // whole byte again.
  data.SkipBits(6);
  // The PAN id names its byte order, so the reader's own does not apply to it.
  return {.device_id = coordinator,
          .permit_join = data.Bit(),
          .network_created = data.Bit(),
          .device_type = ReadDeviceType(data),
          .pan_id = data.Uint16(ByteOrder::kBig),
          .channel = data.Uint8(),
          .radio_power = data.Uint8()};
}

DeviceJoined ReadDeviceJoined(ByteReader& data) {
  const DeviceId id = ReadAddresses(data);
  data.Skip(1);
  return {id};
}

// Unlike a join notice, this one has no short address before its last byte.
DeviceLeft ReadDeviceLeft(ByteReader& data) {
  const DeviceId id = ReadDeviceId(data);
  data.Skip(1);
  return {id};
}

DeviceDetails ReadDeviceDetails(ByteReader& data) {
  return {
      .manufacturer = ReadName(data), .model = ReadName(data), .device_id = ReadAddresses(data)};
}

EndpointDescription ReadEndpointDescription(ByteReader& data) {
  EndpointDescription description{.device_id = ReadDeviceId(data),
                                  .endpoint = ReadEndpoint(data),
                                  .profile = data.Uint16(),
                                  .device_kind = data.Uint16()};
  data.Skip(1);  // The version of that kind.
  // The input clusters stand first; both lists have the same form, so a swap would go unnoticed.
  description.input_clusters = ReadList(data, ReadCluster);
  description.output_clusters = ReadList(data, ReadCluster);
  return description;
}

zigbee::ReportingConfig ReadReportingConfig(ByteReader& data) {
  data.Skip(2);  // Status and direction; the other fields follow whatever these say.
  zigbee::ReportingConfig config{.attribute_id = data.Uint16(),
                                 .attribute_type = KnownType(data.Uint8()),
                                 .min_interval = data.Uint16(),
                                 .max_interval = data.Uint16()};
  // Read last since its length follows from the type just decoded, which also tells where the next
  // configuration begins.
  config.reportable_change = zigbee::ReadAttributeValue(data, config.attribute_type);
  return config;
}

DataReportConfig ReadDataReportConfig(ByteReader& data) {
  // ReadSource does not fit here, as two bytes stand between the endpoint and the cluster.
  zigbee::DeviceCluster source{ReadDeviceId(data), ReadEndpoint(data)};
  data.Skip(2);  // Reserved.
  source.cluster_id = ReadCluster(data);
  return {source, ReadList(data, ReadReportingConfig)};
}

}  // namespace

std::string Version::String() const { return fmt::format("{}.{}.{}", major, minor, patch); }

Body ReadBody(Command command, ByteReader& data) {
  switch (command) {
    case Command::kVersion:
      return Versions{ReadVersion(data), ReadVersion(data), ReadVersion(data), ReadVersion(data)};
    case Command::kNetworkInfo:
      return ReadNetwork(data);
    // Without its device, a notice would tell of the device 00-00-00-00-00-00-00-00.
    case Command::kDeviceJoined:
      // Only a wholly empty body becomes Empty; one that is cut off midway still goes to
      // ReadDeviceJoined.
      if (data.Remaining() == 0) return Empty{};
      return ReadDeviceJoined(data);
    case Command::kDeviceLeft:
      if (data.Remaining() == 0) return Empty{};
      return ReadDeviceLeft(data);
    case Command::kDeviceCount:
      return DeviceCount{data.Uint16()};
    case Command::kDeviceList:
      return ReadPage(data, ReadAddresses);
    case Command::kDeviceDetailList:
      return ReadPage(data, ReadDeviceDetails);
    case Command::kEndpointList:
      return EndpointList{ReadAddresses(data), ReadList(data, ReadEndpoint)};
    case Command::kEndpointDescription:
      return ReadEndpointDescription(data);
    case Command::kDataReport:
      return ReadReport(data, ReadAttribute);
    case Command::kBasicClusterInfo:
      return ReadReport(data, ReadAttributeWithStatus);
    case Command::kReportConfigRead:
      return ReadDataReportConfig(data);
    case Command::kClusterSpecific:
      return ClusterSpecific{ReadSource(data), data.Uint8(), std::string(data.Rest())};
    case Command::kNetworkCreate:
    case Command::kNetworkDisband:
    case Command::kHardwareRestart:
    case Command::kHardwareReset:
    case Command::kPermitJoining:
    case Command::kDeviceRemove:
    case Command::kOnOffSet:
    case Command::kLevelSet:
    case Command::kHueSet:
    case Command::kSaturationSet:
      // Bytes that come with these commands are left unread.
      return Empty{};
    default:
      // A command without a case keeps its bytes as they are instead of failing.
      return RawData{std::string(data.Rest())};
  }
}

}  // namespace velmor::zigbee_v2
