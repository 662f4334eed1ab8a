/*
 * Describes the data types of attribute values and gives names to the codes that appear in logs.
 * Types come from two tables, one of single codes and one of runs whose width follows from the
 * code, and FindType() joins them for the size and listing checks. ReadAttributeValue() relies on
 * those sizes to know how many bytes to take from the reader. The remaining names come from plain
 * code tables, with hexadecimal as the fallback.
 */
#include "devices/serial/zigbee/protocol/cluster.h"

#include <fmt/core.h>

#include <algorithm>

#include "base/name_table.h"

namespace velmor::zigbee {
namespace {

// The length is in bytes, or is one of the negative markers for values that carry their own
// length.
struct TypeRow {
  AttributeType type;
  std::string_view name;
  int length;
};

// FindType() searches here before the sized runs, so a code from one of those runs must not be
// added: it would hide its computed width.
constexpr TypeRow kSingleTypes[] = {
    {kTypeNoData, "nodata", 0},
    {kTypeBool, "bool", 1},
    {kTypeEnum8, "enum8", 1},
    {0x31, "enum16", 2},
    {0x38, "semi", 2},
    {kTypeSingle, "single", 4},
    {kTypeDouble, "double", 8},
    {0x41, "octstr", kLengthInOneByte},
    {0x42, "string", kLengthInOneByte},
    {0x43, "octstr16", kLengthInTwoBytes},
    {0x44, "string16", kLengthInTwoBytes},
    {0x48, "array", 0},
    {0x49, "struct", 0},  // The dongles' code; the ZCL has 0x4C.
    {0x50, "set", 0},
    {0x51, "bag", 0},
    {0xE0, "ToD", 4},
    {0xE1, "Date", 4},
    {0xE2, "UTC", 4},
    {0xE8, "clusterId", 2},
    {0xE9, "attributeId", 2},
    {0xEA, "bacOID", 4},
    {0xF0, "EU164", 8},
    {0xF1, "key128", 16},
    {kTypeUnknown, "unk", 0},
};

using NamedCode = Named<uint16_t>;

// The first code of each run of eight widths.
constexpr int kWidths = 8;
constexpr NamedCode kSizedTypes[] = {
    {kTypeData8, "data"}, {kTypeBitmap8, "map"}, {kTypeUint8, "uint"}, {kTypeInt8, "int"}};

// Clusters left out are still usable but have no name: kClusterImu is written as "FD01".
constexpr NamedCode kClusters[] = {
    {kClusterBasic, "Basic"},
    {0x0001, "Power Configration"},
    {0x0002, "Device Temperature Configration"},
    {0x0003, "Identify"},
    {0x0004, "Groups"},
    {0x0005, "Scenes"},
    {kClusterOnOff, "On/Off"},
    {0x0007, "On/Off Switch Configuration"},
    {kClusterLevelControl, "Level Control"},
    {0x0009, "Alarms"},
    {0x000A, "Time"},
    {0x000B, "RSSI Location"},
    {0x000C, "Analog Input"},
    {0x000D, "Analog Output"},
    {0x000E, "Analog Value"},
    {0x000F, "Binary Input"},
    {0x0010, "Binary Output"},
    {0x0011, "Binary Value"},
    {0x0012, "Multistate Input"},
    {0x0013, "Multistate Output"},
    {0x0014, "Multistate Value"},
    {0x001A, "Power Profile"},
    {0x0020, "Poll Control"},
    {0x0100, "Shade Configuration"},
    {0x0101, "Door Lock"},
    {0x0102, "Window Covering"},
    {kClusterColorControl, "Color Control"},
    {0x0301, "Ballast Configuration"},
    {0x0400, "Illumiance Measurement"},
    {0x0401, "Illumiance Level Sensing"},
    {kClusterTemperature, "Temperature Measurement"},
    {kClusterPressure, "Pressure Measurement"},
    {0x0404, "Flow Measurement"},
    {kClusterHumidity, "Relative Humidity Measurement"},
    {kClusterOccupancy, "Occupancy Sensing"},
    {0x0407, "Electrical Measurement"},
    {0x040C, "Carbon Monoxide Measurement"},
    {kClusterCarbonDioxide, "Carbon Dioxide Measurement"},
    {0x040E, "Ethylene Measurement"},
    {0x040F, "Ethylene Oxide Measurement"},
    {0x0410, "Hydrogen Measurement"},
    {0x0411, "Hydrogen Sulfide Measurement"},
    {kClusterIasZone, "IAS Zone"},
    {0x0501, "IAS ACE"},
    {0x0502, "IAS WD"},
    {0x0B01, "Meter Identification"},
    {0x0B05, "Diagnostics"},
};

constexpr NamedCode kManufacturers[] = {{kManufacturerLumi, "Lumi"}};

constexpr NamedCode kZoneTypes[] = {
    {0x0000, "Standard CIE"},
    {0x000D, "Motion sensor"},
    {0x0015, "Contact switch"},
    {0x0028, "Fire sensor"},
    {0x002A, "Water sensor"},
    {0x002B, "Carbon Monoxide (CO) sensor"},
    {0x002C, "Personal emergency device"},
    {0x002D, "Vibration/Movement sensor"},
    {0x010F, "Remote Control"},
    {0x0115, "Key fob"},
    {0x021D, "Keypad"},
    {0x0225, "Standard Warning Device"},
    {0x0226, "Glass break sensor"},
    {0x0229, "Security repeater"},
};

// Pads to four digits and adds no "0x", so code 0x0B is written as "000B".
template <size_t kSize>
std::string NameOrHex(const NamedCode (&table)[kSize], uint16_t code) {
  const std::optional<std::string_view> name = FindName(table, code);
  return name ? std::string(*name) : fmt::format("{:04X}", code);
}

std::optional<TypeRow> FindSizedType(AttributeType type) {
  for (const NamedCode& run : kSizedTypes) {
    // The subtraction is done in int, so a code below the run gives a width under 1 and not a
    // large number. Type 0x29 gives 10 against the run at 0x20, which is too wide, and 2 against
    // the one at 0x28, so it is a two-byte "int".
    const int width = type - run.code + 1;
    if (width >= 1 && width <= kWidths) return TypeRow{type, run.name, width};
  }
  return std::nullopt;
}

std::optional<TypeRow> FindType(AttributeType type) {
  const auto* found = std::ranges::find(kSingleTypes, type, &TypeRow::type);
  return found == std::end(kSingleTypes) ? FindSizedType(type) : *found;
}

}  // namespace

int DataLength(AttributeType type) {
  const std::optional<TypeRow> row = FindType(type);
  // A size of 0 does not tell an unlisted type from "nodata" or a collection; IsListedType() does.
  return row ? row->length : 0;
}

// Leaves the reader just behind the value, and takes nothing from it for types of size 0, so the
// elements of a collection are still unread afterwards.
std::string ReadAttributeValue(ByteReader& reader, AttributeType type) {
  int length = DataLength(type);
  // A length read here is between 0 and 255, so it cannot be mistaken for the negative marker
  // tested next.
  if (length == kLengthInOneByte) length = reader.Uint8();
  // The byte order is given for this one number, whatever order the reader uses otherwise.
  if (length == kLengthInTwoBytes) length = reader.Uint16(ByteOrder::kLittle);
  return std::string(reader.Bytes(static_cast<size_t>(length)));
}

bool IsListedType(AttributeType type) { return FindType(type).has_value(); }

std::optional<std::string_view> FindClusterName(ClusterId cluster) {
  return FindName(kClusters, cluster);
}

std::string AttributeTypeName(AttributeType type) {
  // Sized types come first because their rows hold only the stem of the name: 0x21 has the stem
  // "uint" and two bytes, which makes "uint16". Through FindType() alone it would be "uint".
  if (const auto sized = FindSizedType(type)) {
    return fmt::format("{}{}", sized->name, sized->length * 8);
  }
  const std::optional<TypeRow> row = FindType(type);
  return std::string(row ? row->name : "n/a");
}

std::string ClusterName(ClusterId cluster) { return NameOrHex(kClusters, cluster); }

std::string ManufacturerName(ManufacturerId manufacturer) {
  return NameOrHex(kManufacturers, manufacturer);
}

std::string ZoneTypeName(uint16_t zone_type) { return NameOrHex(kZoneTypes, zone_type); }

// Takes one flag from each of the ten lowest bits and ignores those above. The word 0x0021 has
// bits 0 and 5 set, so it gives alarm1 and restore as 1 and the others as 0.
ZoneStatus ZoneStatusFrom(uint64_t word) {
  const auto bit = [word](int position) { return static_cast<int>((word >> position) & 1); };
  return {.alarm1 = bit(0),
          .alarm2 = bit(1),
          .tamper = bit(2),
          .battery = bit(3),
          .supervision = bit(4),
          .restore = bit(5),
          .trouble = bit(6),
          .ac = bit(7),
          .test = bit(8),
          .battery_defect = bit(9)};
}

}  // namespace velmor::zigbee
