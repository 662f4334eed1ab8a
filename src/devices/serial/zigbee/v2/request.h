// What the hub asks of a second-generation dongle. A request without data needs no builder:
// `Request{Command::kVersion}`.

#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "devices/serial/zigbee/protocol/records.h"
#include "devices/serial/zigbee/v2/frame.h"

namespace velmor::zigbee_v2 {

struct Request {
  Command command;
  std::string data = {};
  FrameStatus status = FrameStatus::kSuccess;  // Only a firmware transfer sends another.
};

// The whole frame.
std::string Encode(const Request& request);

Request PermitJoining(uint8_t seconds);
Request DeviceRemove(zigbee::DeviceId id);

// One page of kDeviceList or kDeviceDetailList, from the device at index `start`.
Request DevicePage(Command list, uint8_t start);

Request DeviceOn(zigbee::DeviceId id, zigbee::Endpoint endpoint, bool on);
Request DeviceLevel(zigbee::DeviceId id, zigbee::Endpoint endpoint, uint8_t level);
Request DeviceHue(zigbee::DeviceId id, zigbee::Endpoint endpoint, uint8_t hue);
Request DeviceSaturation(zigbee::DeviceId id, zigbee::Endpoint endpoint, uint8_t saturation);

Request ReadReportingConfig(const zigbee::DeviceCluster& cluster, zigbee::AttributeId attribute);
Request WriteReportingConfig(const zigbee::DeviceCluster& cluster,
                             std::span<const zigbee::ReportingConfig> configs);

}  // namespace velmor::zigbee_v2
