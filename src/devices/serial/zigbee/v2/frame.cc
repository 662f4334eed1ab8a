#include "devices/serial/zigbee/v2/frame.h"

#include <fmt/core.h>

#include "base/crc.h"
#include "base/name_table.h"

namespace velmor::zigbee_v2 {
namespace {

constexpr Named<Command> kCommandNames[] = {
    {Command::kVersion, "version"},
    {Command::kSerialProperties, "serial-properties"},
    {Command::kNetworkCreate, "network-create"},
    {Command::kNetworkInfo, "network-info"},
    {Command::kNetworkDisband, "network-disband"},
    {Command::kHardwareRestart, "hardware-restart"},
    {Command::kHardwareReset, "hardware-reset"},
    {Command::kHardwareTxPower, "tx-power"},
    {Command::kPermitJoining, "permit-joining"},
    {Command::kDeviceCount, "device-count"},
    {Command::kDeviceDetailList, "device-detail-list"},
    {Command::kDeviceRemove, "device-remove"},
    {Command::kDeviceList, "device-list"},
    {Command::kDeviceBind, "device-bind"},
    {Command::kEndpointList, "endpoint-list"},
    {Command::kEndpointDescription, "endpoint-desc"},
    {Command::kNodeDescription, "node-desc"},
    {Command::kBasicClusterInfo, "basic-cluster-info"},
    {Command::kPassThrough, "pass-through"},
    {Command::kDeviceJoined, "device-joined"},
    {Command::kDeviceLeft, "device-left"},
    {Command::kReportConfigRead, "read-report-config"},
    {Command::kReportConfigWrite, "write-report-config"},
    {Command::kDataReport, "data-report"},
    {Command::kClusterSpecific, "zcl-cluter-specific"},
    {Command::kOnOffSet, "on-off-set"},
    {Command::kLevelSet, "level-set"},
    {Command::kHueSet, "hue-set"},
    {Command::kSaturationSet, "sat-set"},
    {Command::kFirmwareUpgrade, "firmware-upgrade"},
    {Command::kFileTransferEnd, "file-transfer-end"},
};

// These reach REST clients and scripts as error texts, so the spelling stays as it is.
constexpr Named<uint8_t> kStatusTexts[] = {
    {0x00, "success"},
    {0x01, "frame type error"},
    {0x02, "endpoint error"},
    {0x03, "sequence error"},
    {0x04, "unsupported operation"},
    {0x05, "checksum error"},
    {0x06, "address error"},
    {0x07, "device not found"},
    {0x08, "length error"},
    {0x09, "operation failed"},
    {0x0A, "device is busy"},
    {0x0B, "response error"},
    {0x0C, "upgrade version error"},
    {0x0D, "upgrade is too large"},
    {0x0E, "upgrade has aborted"},
    {0x0F, "upgrade file error"},
    {0x11, "insufficient storage"},
    {0x12, "network not available"},
    {0xE0, "file version error"},
    {0xE1, "file size error"},
    {0xE2, "firmware upgrade in progress"},
    {0xE3, "backup in progress"},
    {0xE4, "restore in progress"},
    {0xE5, "invalid crc32 checkum"},
    {0xE6, "file transfer finished"},
};

}  // namespace

std::string_view CommandName(Command command) {
  return FindName(kCommandNames, command).value_or("unknown");
}

std::string CommandCode(Command command) {
  return fmt::format("{:04X}", static_cast<uint16_t>(command));
}

bool IsSuccess(FrameStatus status) {
  return status == FrameStatus::kSuccess || status == FrameStatus::kFileTransferFinished;
}

std::string_view StatusText(FrameStatus status) {
  return FindName(kStatusTexts, static_cast<uint8_t>(status)).value_or("unspecified error");
}

std::string WithChecksum(std::string frame) {
  frame.push_back(static_cast<char>(kCrc8Maxim(frame)));
  return frame;
}

}  // namespace velmor::zigbee_v2
