#include "devices/serial/zigbee/v1/command.h"

#include "base/bytes.h"
#include "base/name_table.h"
#include "devices/serial/zigbee/protocol/wire.h"

namespace velmor::zigbee_v1 {
namespace {

using zigbee::Addressing;
using zigbee::DeviceId;
using zigbee::Endpoint;

constexpr uint16_t kNoTransitionTime = 0;

constexpr Named<CommandCode> kNames[] = {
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

Command WithIndex(CommandCode code, int index) {
  return {code, Payload().Uint16(static_cast<uint16_t>(index)).Take()};
}

Command MoveTo(CommandCode code, DeviceId id, Endpoint endpoint, uint8_t value) {
  return {code, Addressing(id, endpoint).Uint8(value).Uint16(kNoTransitionTime).Take()};
}

}  // namespace

std::string CommandName(CommandCode code) {
  if (const auto name = FindName(kNames, code)) return std::string(*name);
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
  return {CommandCode::kRemoveDevice, Addressing(id).Take()};
}

Command NewBindDeviceCommand(DeviceId id) {
  return {CommandCode::kBindDevice, Addressing(id).Take()};
}

Command NewPassThroughCommand(DeviceId id, std::string_view user_data) {
  return {CommandCode::kPassThrough, Addressing(id).Bytes(user_data).Take()};
}

Command NewGetReportConfigCommand(const zigbee::DeviceCluster& cluster,
                                  zigbee::AttributeId attribute) {
  return {CommandCode::kGetReportConfig, zigbee::ReportingQuery(cluster, attribute)};
}

Command NewSetReportConfigCommand(const zigbee::DeviceCluster& cluster,
                                  std::span<const zigbee::ReportingConfig> configs) {
  ByteWriter payload = Addressing(cluster);
  payload.Uint8(static_cast<uint8_t>(configs.size()));
  for (const zigbee::ReportingConfig& config : configs) AppendReportingConfig(payload, config);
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
  return {CommandCode::kSetOnOff, Addressing(id, endpoint).Uint8(on ? 1 : 0).Take()};
}

Command NewSetLevelCommand(DeviceId id, Endpoint endpoint, int level) {
  return MoveTo(CommandCode::kSetLevel, id, endpoint, static_cast<uint8_t>(level));
}

Command NewSetHueCommand(DeviceId id, Endpoint endpoint, uint8_t hue) {
  return MoveTo(CommandCode::kSetHue, id, endpoint, hue);
}

}  // namespace velmor::zigbee_v1
