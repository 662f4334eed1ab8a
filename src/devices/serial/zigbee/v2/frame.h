// The frame of the second-generation dongle protocol, the same in both directions:
//
//   start (1) | length of the whole frame (2) | command (2) | status (1) | data | CRC-8/MAXIM (1)
//
// Numbers are little-endian, but for device ids and the few fields whose readers say otherwise.

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::zigbee_v2 {

inline constexpr uint8_t kRequestStart = 0x50;
inline constexpr size_t kHeaderSize = 6;
inline constexpr size_t kEmptyFrameSize = kHeaderSize + 1;

// A reply carries the command of its request. Frames may also hold codes that are not listed.
enum class Command : uint16_t {
  kVersion = 0x0001,
  kSerialProperties = 0x0002,
  kNetworkCreate = 0x0003,
  kNetworkInfo = 0x0004,
  kNetworkDisband = 0x0005,
  kHardwareRestart = 0x0006,
  kHardwareReset = 0x0007,
  kHardwareTxPower = 0x0008,
  kPermitJoining = 0x0010,
  kDeviceCount = 0x0012,
  kDeviceDetailList = 0x0014,
  kDeviceRemove = 0x0015,
  kDeviceList = 0x0017,
  kDeviceBind = 0x0018,
  kEndpointList = 0x001A,
  kEndpointDescription = 0x001B,
  kNodeDescription = 0x001C,
  kBasicClusterInfo = 0x001D,
  kPassThrough = 0x0040,
  kDeviceJoined = 0x0811,
  kDeviceLeft = 0x0816,
  kReportConfigRead = 0x1002,
  kReportConfigWrite = 0x1003,
  kDataReport = 0x1801,
  kClusterSpecific = 0x1809,
  kOnOffSet = 0x2001,
  kLevelSet = 0x2014,
  kHueSet = 0x2021,
  kSaturationSet = 0x2023,
  kFirmwareUpgrade = 0xF004,
  kFileTransferEnd = 0xF006,
};

// "network-info", or "unknown".
std::string_view CommandName(Command command);

// Four hexadecimal digits: "001A".
std::string CommandCode(Command command);

// Every value but these two is a failure, which StatusText() names.
enum class FrameStatus : uint8_t {
  kSuccess = 0x00,
  kFileTransferFinished = 0xE6,
};

bool IsSuccess(FrameStatus status);
std::string_view StatusText(FrameStatus status);

// Completes a frame with its checksum.
std::string WithChecksum(std::string frame);

}  // namespace velmor::zigbee_v2
