// The vocabulary of the Zigbee Cluster Library (ZCL): clusters, their attributes and the data types
// of attribute values.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/bytes.h"

namespace velmor::zigbee {

using Endpoint = uint8_t;
using ClusterId = uint16_t;
using AttributeId = uint16_t;
using AttributeType = uint8_t;
using ManufacturerId = uint16_t;

// The clusters that the hub treats specially. ClusterName() knows more.
inline constexpr ClusterId kClusterBasic = 0x0000;
inline constexpr ClusterId kClusterOnOff = 0x0006;
inline constexpr ClusterId kClusterLevelControl = 0x0008;
inline constexpr ClusterId kClusterColorControl = 0x0300;
inline constexpr ClusterId kClusterIlluminance = 0x0400;
inline constexpr ClusterId kClusterTemperature = 0x0402;
inline constexpr ClusterId kClusterPressure = 0x0403;
inline constexpr ClusterId kClusterHumidity = 0x0405;
inline constexpr ClusterId kClusterOccupancy = 0x0406;
inline constexpr ClusterId kClusterCarbonDioxide = 0x040D;
inline constexpr ClusterId kClusterIasZone = 0x0500;
inline constexpr ClusterId kClusterImu = 0xFD01;  // The inertial sensor of Velmor's own devices.

inline constexpr AttributeId kAttributeModelIdentifier = 0x0005;      // Basic.
inline constexpr AttributeId kAttributeMeasuredValue = 0x0000;        // Measurement clusters.
inline constexpr AttributeId kAttributeScaledValue = 0x0010;          // Pressure.
inline constexpr AttributeId kAttributeOccupancy = 0x0000;            // Occupancy.
inline constexpr AttributeId kAttributeOccupancySensorType = 0x0001;  // Occupancy.
inline constexpr AttributeId kAttributeZoneStatus = 0x0002;           // IAS zone.

// Commands that a device sends from its IAS zone cluster.
inline constexpr uint8_t kZoneStatusChangeNotification = 0x00;
inline constexpr uint8_t kZoneEnrollRequest = 0x01;

inline constexpr ManufacturerId kManufacturerLumi = 0x115F;

// Data, bitmaps and integers each come in eight widths, of one to eight bytes, with consecutive
// codes.
inline constexpr AttributeType kTypeNoData = 0x00;
inline constexpr AttributeType kTypeData8 = 0x08;
inline constexpr AttributeType kTypeBool = 0x10;
inline constexpr AttributeType kTypeBitmap8 = 0x18;
inline constexpr AttributeType kTypeBitmap16 = 0x19;
inline constexpr AttributeType kTypeBitmap64 = 0x1F;
inline constexpr AttributeType kTypeUint8 = 0x20;
inline constexpr AttributeType kTypeUint16 = 0x21;
inline constexpr AttributeType kTypeUint64 = 0x27;
inline constexpr AttributeType kTypeInt8 = 0x28;
inline constexpr AttributeType kTypeInt16 = 0x29;
inline constexpr AttributeType kTypeInt64 = 0x2F;
inline constexpr AttributeType kTypeEnum8 = 0x30;
inline constexpr AttributeType kTypeSingle = 0x39;
inline constexpr AttributeType kTypeDouble = 0x3A;
inline constexpr AttributeType kTypeCharacterString = 0x42;
inline constexpr AttributeType kTypeUnknown = 0xFF;

// What DataLength() gives for the types whose values are preceded by their length.
inline constexpr int kLengthInOneByte = -1;
inline constexpr int kLengthInTwoBytes = -2;

// The size of a value of `type` in bytes, or one of the two markers above. Collections and
// unlisted types have the size 0.
int DataLength(AttributeType type);

// Reads a value of `type`, and gives it without the length that may precede it.
std::string ReadAttributeValue(ByteReader& reader, AttributeType type);

bool IsListedType(AttributeType type);

// Nothing for a cluster that is not listed.
std::optional<std::string_view> FindClusterName(ClusterId cluster);

// Names for logs. A code without a name is written in hexadecimal, an unlisted type as "n/a".
std::string AttributeTypeName(AttributeType type);
std::string ClusterName(ClusterId cluster);
std::string ManufacturerName(ManufacturerId manufacturer);
std::string ZoneTypeName(uint16_t zone_type);

// The status word of an IAS zone, each flag as 0 or 1.
struct ZoneStatus {
  int alarm1 = 0;
  int alarm2 = 0;
  int tamper = 0;
  int battery = 0;
  int supervision = 0;
  int restore = 0;
  int trouble = 0;
  int ac = 0;
  int test = 0;
  int battery_defect = 0;

  bool operator==(const ZoneStatus&) const = default;
};

ZoneStatus ZoneStatusFrom(uint64_t word);

}  // namespace velmor::zigbee
