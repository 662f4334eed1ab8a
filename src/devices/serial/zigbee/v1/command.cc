#include "devices/serial/zigbee/v1/command.h"

#include <utility>

#include "base/bytes.h"

namespace velmor::zigbee_v1 {
namespace {

using zigbee::DeviceId;
using zigbee::Endpoint;

constexpr uint16_t kNoTransitionTime = 0;

constexpr std::pair<CommandCode, std::string_view> kNames[] = {
    {CommandCode::kAppVersion, "CmdAppVersion"},
    {CommandCode::kConfigSerialPort, "CmdConfigSerialPort"},
    {CommandCode::kCreateNetwork, "CmdCreateNetwork"},
    {CommandCode::kNetworkInfo, "CmdNetworkInfo"},
    {CommandCode::kLeaveNetwork, "CmdLeaveNetwork"},
    {CommandCode::kResetGateway, "CmdResetGateway"},
    {CommandCode::kResetModule, "CmdResetModule"},
    {CommandCode::kSetSignalStrength, "CmdSetSignalStrength"},
    {CommandCode::kEnableJoining, "CmdEnableJoining"},
    {CommandCode::kDeviceJoined, "CmdDeviceJoined"},
    {CommandCode::kNetworkDeviceCount, "CmdNetworkDeviceCount"},
    {CommandCode::kBindDeviceCount, "CmdBindDeviceCount"},
    {CommandCode::kDeviceInfo, "CmdDeviceInfo"},
    {CommandCode::kRemoveDevice, "CmdRemoveDevice"},
    {CommandCode::kDeviceLeft, "CmdDeviceLeft"},
    {CommandCode::kDeviceList, "CmdDeviceList"},
    {CommandCode::kBindDevice, "CmdBindDevice"},
    {CommandCode::kPassThrough, "CmdPassThrough"},
    {CommandCode::kStatusReport, "CmdStatusReport"},
    {CommandCode::kGetReportConfig, "CmdGetReportConfig"},
    {CommandCode::kSetReportConfig, "CmdSetReportConfig"},
    {CommandCode::kGetReportWhitelist, "CmdGetReportWhitelist"},
    {CommandCode::kSetReportWhitelist, "CmdSetReportWhitelist"},
    {CommandCode::kSetOnOff, "CmdSetOnOff"},
    {CommandCode::kGetOnOff, "CmdGetOnOff"},
    {CommandCode::kSetLevel, "CmdSetLevel"},
    {CommandCode::kGetLevel, "CmdGetLevel"},
    {CommandCode::kGroupBind, "CmdGroupBind"},
    {CommandCode::kGroupUnbind, "CmdGroupUnbind"},
    {CommandCode::kGetColorCap, "CmdGetColorCap"},
    {CommandCode::kSetHue, "CmdSetHue"},
    {CommandCode::kGetHue, "CmdGetHue"},
    {CommandCode::kSetSaturation, "CmdSetSaturation"},
    {CommandCode::kGetSaturation, "CmdGetSaturation"},
    {CommandCode::kSetHueAndSat, "CmdSetHueAndSat"},
    {CommandCode::kSetColor, "CmdSetColor"},
    {CommandCode::kSetColorLoop, "CmdSetColorLoop"},
};

ByteWriter Payload() { return ByteWriter(ByteOrder::kLittle); }

ByteWriter PayloadFor(DeviceId id) { return Payload().Uint64(id.raw, ByteOrder::kBig); }

ByteWriter PayloadFor(const zigbee::DeviceCluster& cluster) {
  return PayloadFor(cluster.device_id).Uint8(cluster.endpoint).Uint16(cluster.cluster_id);
}

Command WithIndex(CommandCode code, int index) {
  return {code, Payload().Uint16(static_cast<uint16_t>(index)).Take()};
}

Command MoveTo(CommandCode code, DeviceId id, Endpoint endpoint, uint8_t value) {
  return {code, PayloadFor(id).Uint8(endpoint).Uint8(value).Uint16(kNoTransitionTime).Take()};
}

}  // namespace

std::string CommandName(CommandCode code) {
  for (const auto& [listed, name] : kNames) {
    if (listed == code) return std::string(name);
  }
  return fmt::format("{:04X}", static_cast<uint16_t>(code));
}

Command NewEnableJoinCommand(int seconds) {
  return {CommandCode::kEnableJoining, Payload().Uint8(static_cast<uint8_t>(seconds)).Take()};
}

Command NewGetDeviceInfoCommand(int index) { return WithIndex(CommandCode::kDeviceInfo, index); }

Command NewGetDeviceListCommand(int start_index) {
  return WithIndex(CommandCode::kDeviceList, start_index);
}

Command NewRemoveDeviceCommand(DeviceId id) {
  return {CommandCode::kRemoveDevice, PayloadFor(id).Take()};
}

Command NewBindDeviceCommand(DeviceId id) {
  return {CommandCode::kBindDevice, PayloadFor(id).Take()};
}

Command NewPassThroughCommand(DeviceId id, std::string_view user_data) {
  return {CommandCode::kPassThrough, PayloadFor(id).Bytes(user_data).Take()};
}

Command NewGetReportConfigCommand(const zigbee::DeviceCluster& cluster,
                                  zigbee::AttributeId attribute) {
  constexpr uint8_t kCount = 1;
  return {CommandCode::kGetReportConfig,
          PayloadFor(cluster).Uint8(kCount).Uint16(attribute).Take()};
}

Command NewSetReportConfigCommand(const zigbee::DeviceCluster& cluster,
                                  std::span<const zigbee::ReportingConfig> configs) {
  ByteWriter payload = PayloadFor(cluster);
  payload.Uint8(static_cast<uint8_t>(configs.size()));
  for (const zigbee::ReportingConfig& config : configs) {
    payload.Uint16(config.attribute_id).Uint8(config.attribute_type);
    payload.Uint16(config.min_interval).Uint16(config.max_interval);
    payload.Bytes(config.reportable_change);
  }
  return {CommandCode::kSetReportConfig, payload.Take()};
}

Command NewGetReportWhitelistCommand(int start_index) {
  return WithIndex(CommandCode::kGetReportWhitelist, start_index);
}

Command NewSetReportWhitelistCommand(const zigbee::WhitelistEntry& entry) {
  ByteWriter payload = Payload();
  payload.Uint16(entry.manufacturer_id).Uint16(entry.cluster_id).Uint16(entry.attribute_id);
  return {CommandCode::kSetReportWhitelist, payload.Take()};
}

Command NewSetOnOffCommand(DeviceId id, Endpoint endpoint, bool on) {
  return {CommandCode::kSetOnOff, PayloadFor(id).Uint8(endpoint).Uint8(on ? 1 : 0).Take()};
}

Command NewSetLevelCommand(DeviceId id, Endpoint endpoint, int level) {
  return MoveTo(CommandCode::kSetLevel, id, endpoint, static_cast<uint8_t>(level));
}

Command NewSetHueCommand(DeviceId id, Endpoint endpoint, uint8_t hue) {
  return MoveTo(CommandCode::kSetHue, id, endpoint, hue);
}

}  // namespace velmor::zigbee_v1
