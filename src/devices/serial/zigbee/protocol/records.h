// The records in which both dongle generations describe a dongle, its network, the devices of that
// network and what they report.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/serial/zigbee/protocol/cluster.h"
#include "devices/serial/zigbee/protocol/device_id.h"
#include "value/record.h"

namespace velmor::zigbee {

// The version of a dongle's firmware.
struct AppVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  int pre_release = 0;

  // The four numbers in one word, four bits apart, so that versions can be compared.
  uint16_t Raw() const;

  bool operator==(const AppVersion&) const = default;

  static constexpr auto kFields =
      Fields(Field("Major", &AppVersion::major), Field("Minor", &AppVersion::minor),
             Field("Patch", &AppVersion::patch), Field("PreRelease", &AppVersion::pre_release));
};

// The role of a node. Dongles may send other values.
enum class DeviceType : uint8_t { kInvalid, kCoordinator, kRouter, kEndDevice, kSleep };

std::string DeviceTypeName(DeviceType type);

struct NetworkInfo {
  DeviceId device_id;  // The dongle's own.
  bool permit_join = false;
  bool network_created = false;
  DeviceType device_type = DeviceType::kInvalid;
  uint16_t pan_id = 0;
  int channel = 0;
  int radio_power = 0;

  bool operator==(const NetworkInfo&) const = default;
};

// One cluster that a device offers on one endpoint.
struct Function {
  Endpoint endpoint = 0;
  ClusterId cluster_id = 0;

  bool operator==(const Function&) const = default;

  static constexpr auto kFields =
      Fields(Field("Endpoint", &Function::endpoint), Field("ClusterId", &Function::cluster_id));
};

// An entry of the dongle's device table. The second generation fills in the id alone.
struct DeviceInfo {
  DeviceId device_id;
  DeviceType device_type = DeviceType::kInvalid;
  std::vector<Function> functions = {};

  bool operator==(const DeviceInfo&) const = default;
};

struct AttributeReport {
  AttributeId attribute_id = 0;
  AttributeType type = kTypeNoData;
  std::string data;  // The value as sent, without a length prefix.

  bool operator==(const AttributeReport&) const = default;
};

// The attributes of one cluster that a device reported together.
struct StatusReport {
  DeviceId device_id;
  Endpoint endpoint = 0;
  ClusterId cluster_id = 0;
  std::vector<AttributeReport> attributes;

  bool operator==(const StatusReport&) const = default;
};

// A cluster command of a device, restated as the value of an attribute.
struct UplinkData {
  DeviceId device_id;
  Endpoint endpoint = 0;
  ClusterId cluster_id = 0;
  AttributeReport attribute;

  bool operator==(const UplinkData&) const = default;
};

// Makes a zone status change notification read like a report of the zone status attribute.
UplinkData ZoneStatusUplink(DeviceId device_id, Endpoint endpoint, uint16_t zone_status);

// A manufacturer-specific attribute whose reports the dongle passes on.
struct WhitelistEntry {
  ManufacturerId manufacturer_id = 0;
  ClusterId cluster_id = 0;
  AttributeId attribute_id = 0;

  std::string String() const;  // "115F/0000/FF01".

  bool operator==(const WhitelistEntry&) const = default;
};

struct Color {
  uint8_t hue = 0;
  uint8_t saturation = 0;
  int brightness = 0;  // A level; only its low eight bits are sent.
};

// One cluster on one endpoint of one device.
struct DeviceCluster {
  DeviceId device_id;
  Endpoint endpoint = 0;
  ClusterId cluster_id = 0;

  bool operator==(const DeviceCluster&) const = default;
};

// When a device reports one attribute.
struct ReportingConfig {
  AttributeId attribute_id = 0;
  AttributeType attribute_type = kTypeNoData;
  uint16_t min_interval = 0;  // Seconds.
  uint16_t max_interval = 0;
  std::string reportable_change;

  bool operator==(const ReportingConfig&) const = default;
};

}  // namespace velmor::zigbee
