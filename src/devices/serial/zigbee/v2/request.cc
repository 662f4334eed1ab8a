/*
 * Builds the requests of the protocol and turns them into bytes. The builders only lay out the
 * data of a command, with the device's address first where there is one, and Encode() adds the
 * header and the checksum around it. Nothing here keeps state or sends anything.
 */
#include "devices/serial/zigbee/v2/request.h"

#include "base/bytes.h"
#include "devices/serial/zigbee/protocol/wire.h"

namespace velmor::zigbee_v2 {
namespace {

using zigbee::Addressing;
using zigbee::DeviceId;
using zigbee::Endpoint;

constexpr uint16_t kNoTransitionTime = 0;
constexpr uint8_t kShortestWayRoundTheHues = 0;
constexpr uint8_t kDirectionReported = 0;  // The device sends the reports.

}  // namespace

std::string Encode(const Request& request) {
  ByteWriter frame(ByteOrder::kLittle);
  // The length counts the checksum, which is not yet there: one byte of data gives 7 + 1 = 8,
  // written as 08 00.
  frame.Uint8(kRequestStart)
      .Uint16(static_cast<uint16_t>(kEmptyFrameSize + request.data.size()))
      .Uint16(static_cast<uint16_t>(request.command))
      .Uint8(static_cast<uint8_t>(request.status))
      .Bytes(request.data);
  return WithChecksum(frame.Take());
}

Request PermitJoining(uint8_t seconds) {
  return {Command::kPermitJoining, {static_cast<char>(seconds)}};
}

Request DeviceRemove(DeviceId id) { return {Command::kDeviceRemove, Addressing(id).Take()}; }

// The braces make a string of one byte even when start is 0, as it is for the first page.
Request DevicePage(Command list, uint8_t start) { return {list, {static_cast<char>(start)}}; }

Request DeviceOn(DeviceId id, Endpoint endpoint, bool on) {
  return {Command::kOnOffSet, Addressing(id, endpoint).Uint8(on ? 1 : 0).Take()};
}

// The time comes before the level here, but after the value for hue and saturation: level 30 ends
// in 00 00 1E, saturation 20 in 14 00 00.
Request DeviceLevel(DeviceId id, Endpoint endpoint, uint8_t level) {
  return {Command::kLevelSet,
          Addressing(id, endpoint).Uint16(kNoTransitionTime).Uint8(level).Take()};
}

Request DeviceHue(DeviceId id, Endpoint endpoint, uint8_t hue) {
  ByteWriter data = Addressing(id, endpoint);
  data.Uint8(hue).Uint8(kShortestWayRoundTheHues).Uint16(kNoTransitionTime);
  return {Command::kHueSet, data.Take()};
}

Request DeviceSaturation(DeviceId id, Endpoint endpoint, uint8_t saturation) {
  return {Command::kSaturationSet,
          Addressing(id, endpoint).Uint8(saturation).Uint16(kNoTransitionTime).Take()};
}

Request ReadReportingConfig(const zigbee::DeviceCluster& cluster, zigbee::AttributeId attribute) {
  return {Command::kReportConfigRead, zigbee::ReportingQuery(cluster, attribute)};
}

Request WriteReportingConfig(const zigbee::DeviceCluster& cluster,
                             std::span<const zigbee::ReportingConfig> configs) {
  // Without configurations the request has no data at all, not even the address or a count of
  // zero.
  if (configs.empty()) return {Command::kReportConfigWrite};

  ByteWriter data = Addressing(cluster);
  data.Uint8(static_cast<uint8_t>(configs.size()));
  for (const zigbee::ReportingConfig& config : configs) {
    data.Uint8(kDirectionReported);
    AppendReportingConfig(data, config);
  }
  return {Command::kReportConfigWrite, data.Take()};
}

}  // namespace velmor::zigbee_v2
