#include "devices/serial/zigbee/converters/converters.h"

#include <array>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "devices/serial/zigbee/protocol/cluster.h"
#include "platform/log/log.h"

namespace velmor::zigbee {
namespace {

using serial::ZigbeeData;
using Converted = std::optional<Value>;

constexpr AttributeId kAttributeUltrasonicDelay = 0x0021;  // Occupancy.

// In the order of their codes.
constexpr std::array<std::string_view, 3> kOccupancySensorTypes = {"PIR", "Ultrasonic",
                                                                   "PIR and ultrasonic"};

// In the order of their attribute ids.
constexpr std::array<std::string_view, 6> kInertialAxes = {
    "x-angular-velocity", "y-angular-velocity", "z-angular-velocity",
    "x-g-force",          "y-g-force",          "z-g-force"};

bool Is(const ZigbeeData& attribute, AttributeId id, AttributeType type) {
  return attribute.attribute_id == id && attribute.data_type == type;
}

ByteReader Read(std::string_view data) { return {data, ByteOrder::kLittle}; }

// The measurement clusters reserve one value of their 16-bit measured value to say that the
// sensor has no valid measurement; it is not a reading.
constexpr int16_t kInvalidSignedMeasurement = INT16_MIN;
constexpr uint16_t kInvalidUnsignedMeasurement = UINT16_MAX;

Converted NoMeasurement(const ZigbeeData& attribute) {
  log::Debug("Zigbee Converter - Cluster {:#06x} attribute {:#06x}: no valid measurement",
             attribute.cluster_id, attribute.attribute_id);
  return std::nullopt;
}

// The converters below are given only values whose length is that of their type.

Converted ConvertByType(const ZigbeeData& attribute) {
  const AttributeType type = attribute.data_type;
  ByteReader value = Read(attribute.data);

  if (type == kTypeBool) return value.Uint8() == 1;
  if (type >= kTypeBitmap8 && type <= kTypeUint64) return value.Uint(attribute.data.size());
  if (type >= kTypeInt8 && type <= kTypeInt64) return value.Int(attribute.data.size());
  if (type == kTypeSingle) return value.Float32();
  if (type == kTypeDouble) return value.Float64();
  return std::nullopt;
}

Converted ConvertTemperature(const ZigbeeData& attribute) {
  if (!Is(attribute, kAttributeMeasuredValue, kTypeInt16)) return std::nullopt;
  const int16_t value = Read(attribute.data).Int16();
  if (value == kInvalidSignedMeasurement) return NoMeasurement(attribute);
  return value / 100.0;
}

// Some sensors call the value signed, which it never is.
Converted ConvertHumidity(const ZigbeeData& attribute) {
  if (!Is(attribute, kAttributeMeasuredValue, kTypeUint16) &&
      !Is(attribute, kAttributeMeasuredValue, kTypeInt16)) {
    return std::nullopt;
  }
  const uint16_t value = Read(attribute.data).Uint16();
  if (value == kInvalidUnsignedMeasurement) return NoMeasurement(attribute);
  return value / 100.0;
}

Converted ConvertPressure(const ZigbeeData& attribute) {
  const int16_t raw = Read(attribute.data).Int16();
  const double value = raw;
  const bool known = Is(attribute, kAttributeMeasuredValue, kTypeInt16) ||
                     Is(attribute, kAttributeScaledValue, kTypeInt16);
  if (known && raw == kInvalidSignedMeasurement) return NoMeasurement(attribute);
  if (Is(attribute, kAttributeMeasuredValue, kTypeInt16)) return value / 10;

  // By way of pascals, which rounds differently from one division: stored readings have it so.
  if (Is(attribute, kAttributeScaledValue, kTypeInt16)) return value / 0.1 / 100;
  return std::nullopt;
}

// Other readers of the cluster take the value by its type; only its marker is turned away here.
Converted ConvertIlluminance(const ZigbeeData& attribute) {
  if (Is(attribute, kAttributeMeasuredValue, kTypeUint16) &&
      Read(attribute.data).Uint16() == kInvalidUnsignedMeasurement) {
    return NoMeasurement(attribute);
  }
  return ConvertByType(attribute);
}

Converted ConvertOccupancy(const ZigbeeData& attribute) {
  if (attribute.attribute_id == kAttributeUltrasonicDelay) return ConvertByType(attribute);

  const uint8_t byte = Read(attribute.data).Uint8();
  if (Is(attribute, kAttributeOccupancy, kTypeBitmap8)) return (byte & 1) != 0;
  if (Is(attribute, kAttributeOccupancySensorType, kTypeEnum8) &&
      byte < kOccupancySensorTypes.size()) {
    return kOccupancySensorTypes[byte];
  }
  return std::nullopt;
}

Converted ConvertIasZone(const ZigbeeData& attribute) {
  if (!Is(attribute, kAttributeZoneStatus, kTypeBitmap16)) return std::nullopt;

  const ZoneStatus status = ZoneStatusFrom(Read(attribute.data).Uint16());
  return Object{
      {"Alarm1", status.alarm1},
      {"Alarm2", status.alarm2},
      {"Tamper", status.tamper},
      {"Battery", status.battery},
      {"SupervisionReports", status.supervision},
      {"RestoreReports", status.restore},
      {"Trouble", status.trouble},
      {"ACMains", status.ac},
      {"Test", status.test},
      {"BatteryDefect", status.battery_defect},
  };
}

float InertialValue(const ZigbeeData& attribute) {
  if (attribute.data_type != kTypeSingle) return 0;

  std::string bytes = attribute.data;
  bytes.resize(sizeof(float), '\0');
  return Read(bytes).Float32();
}

}  // namespace

Converted ConvertAttribute(const ZigbeeData& attribute) {
  if (std::ssize(attribute.data) != DataLength(attribute.data_type)) return std::nullopt;

  switch (attribute.cluster_id) {
    case kClusterTemperature:
      return ConvertTemperature(attribute);
    case kClusterPressure:
      return ConvertPressure(attribute);
    case kClusterHumidity:
      return ConvertHumidity(attribute);
    case kClusterIlluminance:
      return ConvertIlluminance(attribute);
    case kClusterOccupancy:
      return ConvertOccupancy(attribute);
    case kClusterIasZone:
      return ConvertIasZone(attribute);
    default:
      return ConvertByType(attribute);
  }
}

Converted ConvertManufacturerSpecificDataSet(const serial::ZigbeeDataSet& set) {
  if (set.cluster_id != kClusterImu) return std::nullopt;

  Value axes = Object();
  for (const ZigbeeData& item : set.items) {
    if (item.attribute_id < kInertialAxes.size()) {
      axes.Set(kInertialAxes[item.attribute_id], InertialValue(item));
    }
  }
  return axes;
}

}  // namespace velmor::zigbee
