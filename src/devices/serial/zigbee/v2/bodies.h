// The bodies of the frames that a second-generation dongle sends.

#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "devices/serial/zigbee/protocol/records.h"
#include "devices/serial/zigbee/protocol/wire.h"
#include "devices/serial/zigbee/v2/frame.h"

namespace velmor::zigbee_v2 {

struct Empty {};

// The data of a frame that the hub does not interpret.
struct RawData {
  std::string bytes;
};

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;

  std::string String() const;  // "1.10.5".
};

struct Versions {
  Version software;
  Version stack;
  Version hardware;
  Version protocol;
};

struct DeviceJoined {
  zigbee::DeviceId device_id;
};

struct DeviceLeft {
  zigbee::DeviceId device_id;
};

struct DeviceCount {
  int count = 0;
};

// Both names are without their unprintable characters, such as padding.
struct DeviceDetails {
  std::string manufacturer;
  std::string model;
  zigbee::DeviceId device_id;
};

using DeviceList = zigbee::Page<zigbee::DeviceId>;
using DetailList = zigbee::Page<DeviceDetails>;

struct EndpointList {
  zigbee::DeviceId device_id;
  std::vector<zigbee::Endpoint> endpoints;
};

struct EndpointDescription {
  zigbee::DeviceId device_id;
  zigbee::Endpoint endpoint = 0;
  uint16_t profile = 0;
  uint16_t device_kind = 0;  // Within the profile.
  std::vector<zigbee::ClusterId> input_clusters;
  std::vector<zigbee::ClusterId> output_clusters;
};

struct DataReportConfig {
  zigbee::DeviceCluster source;
  std::vector<zigbee::ReportingConfig> configs;
};

// A command that a device sent from one of its clusters.
struct ClusterSpecific {
  zigbee::DeviceCluster source;
  uint8_t command = 0;
  std::string payload;
};

// A StatusReport is the body of both kDataReport and kBasicClusterInfo.
using Body = std::variant<Empty, RawData, Versions, zigbee::NetworkInfo, DeviceJoined, DeviceLeft,
                          DeviceCount, DeviceList, DetailList, EndpointList, EndpointDescription,
                          zigbee::StatusReport, DataReportConfig, ClusterSpecific>;

// Reads the body of a successful frame from a little-endian reader over its data. Fields beyond
// the end of the data are zero, which the reader then tells.
Body ReadBody(Command command, ByteReader& data);

}  // namespace velmor::zigbee_v2
