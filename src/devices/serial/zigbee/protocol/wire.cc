#include "devices/serial/zigbee/protocol/wire.h"

namespace velmor::zigbee {

DeviceId ReadDeviceId(ByteReader& reader) { return {reader.Uint64(ByteOrder::kBig)}; }

ByteWriter Addressing(DeviceId id) {
  return ByteWriter(ByteOrder::kLittle).Uint64(id.raw, ByteOrder::kBig);
}

ByteWriter Addressing(DeviceId id, Endpoint endpoint) { return Addressing(id).Uint8(endpoint); }

ByteWriter Addressing(const DeviceCluster& cluster) {
  return Addressing(cluster.device_id, cluster.endpoint).Uint16(cluster.cluster_id);
}

std::string ReportingQuery(const DeviceCluster& cluster, AttributeId attribute) {
  constexpr uint8_t kAttributeCount = 1;
  return Addressing(cluster).Uint8(kAttributeCount).Uint16(attribute).Take();
}

void AppendReportingConfig(ByteWriter& data, const ReportingConfig& config) {
  data.Uint16(config.attribute_id)
      .Uint8(config.attribute_type)
      .Uint16(config.min_interval)
      .Uint16(config.max_interval)
      .Bytes(config.reportable_change);
}

}  // namespace velmor::zigbee
