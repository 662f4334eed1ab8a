// The commands of the first-generation dongle, and the requests that the hub makes of them. Numbers
// are little-endian, except device ids.

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "devices/serial/zigbee/protocol/records.h"

namespace velmor::zigbee_v1 {

// The top four bits are the category: dongle and network, reports, on/off and level, colour. A
// frame may carry a code that is not listed.
enum class CommandCode : uint16_t {
  kAppVersion = 0x0001,
  kConfigSerialPort = 0x0002,
  kCreateNetwork = 0x0003,
  kNetworkInfo = 0x0004,
  kLeaveNetwork = 0x0005,
  kResetGateway = 0x0006,
  kResetModule = 0x0007,
  kSetSignalStrength = 0x0008,
  kEnableJoining = 0x0010,
  kDeviceJoined = 0x0011,
  kNetworkDeviceCount = 0x0012,
  kBindDeviceCount = 0x0013,
  kDeviceInfo = 0x0014,
  kRemoveDevice = 0x0015,
  kDeviceLeft = 0x0016,
  kDeviceList = 0x0017,
  kBindDevice = 0x0018,
  kPassThrough = 0x0040,

  kStatusReport = 0x1001,
  kGetReportConfig = 0x1002,
  kSetReportConfig = 0x1003,
  kGetReportWhitelist = 0x1004,
  kSetReportWhitelist = 0x1005,
  kZclUplinkCommand = 0x1009,
  kZclDownstreamCommand = 0x100A,

  kSetOnOff = 0x2001,
  kGetOnOff = 0x2002,
  kSetLevel = 0x2003,
  kGetLevel = 0x2004,
  kGroupBind = 0x2005,
  kGroupUnbind = 0x2006,

  kGetColorCap = 0x3001,
  kSetHue = 0x3002,
  kGetHue = 0x3003,
  kSetSaturation = 0x3004,
  kGetSaturation = 0x3005,
  kSetHueAndSat = 0x3006,
  kSetColor = 0x3007,
  kSetColorLoop = 0x3008,
};

// "CmdSetOnOff", or four hexadecimal digits for a code without a name.
std::string CommandName(CommandCode code);

struct Command {
  CommandCode code;
  std::string payload = {};
};

// Numbers that do not fit their field are cut to their low bits.
Command NewEnableJoinCommand(int seconds);
Command NewGetDeviceInfoCommand(int index);
Command NewGetDeviceListCommand(int start_index);
Command NewRemoveDeviceCommand(zigbee::DeviceId id);
Command NewBindDeviceCommand(zigbee::DeviceId id);
Command NewPassThroughCommand(zigbee::DeviceId id, std::string_view user_data);

Command NewGetReportConfigCommand(const zigbee::DeviceCluster& cluster,
                                  zigbee::AttributeId attribute);
Command NewSetReportConfigCommand(const zigbee::DeviceCluster& cluster,
                                  std::span<const zigbee::ReportingConfig> configs);
Command NewGetReportWhitelistCommand(int start_index);
Command NewSetReportWhitelistCommand(const zigbee::WhitelistEntry& entry);

Command NewSetOnOffCommand(zigbee::DeviceId id, zigbee::Endpoint endpoint, bool on);
Command NewSetLevelCommand(zigbee::DeviceId id, zigbee::Endpoint endpoint, int level);
Command NewSetHueCommand(zigbee::DeviceId id, zigbee::Endpoint endpoint, uint8_t hue);

}  // namespace velmor::zigbee_v1
