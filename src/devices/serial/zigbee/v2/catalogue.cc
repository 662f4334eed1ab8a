#include "devices/serial/zigbee/v2/catalogue.h"

#include <fmt/core.h>

#include "base/name_table.h"

namespace velmor::zigbee_v2 {
namespace {

using zigbee::AttributeType;
using zigbee::ClusterId;

constexpr ClusterId kFirstManufacturerCluster = 0xFC00;

constexpr Named<ClusterId> kClusters[] = {
    {0x0000, "Basic"},
    {0x0001, "Power Configuration"},
    {0x0002, "Device Temperature Configuration"},
    {0x0003, "Identify"},
    {0x0004, "Groups"},
    {0x0005, "Scenes"},
    {0x0006, "On/Off"},
    {0x0007, "On/Off Switch Configuration"},
    {0x0008, "Level Control"},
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
    {0x0014, "Myltistate Value"},
    {0x0019, "OTA Upgrade"},
    {0x001A, "Power Profile"},
    {0x0020, "Poll Control"},
    {0x0100, "Shade Configuration"},
    {0x0101, "Door Lock"},
    {0x0102, "Window Covering"},
    {0x0300, "Color Control"},
    {0x0301, "Ballast Configration"},
    {0x0400, "Illuminance Measurement"},
    {0x0401, "Illuminance Level Sensing"},
    {0x0402, "Temperature Measurement"},
    {0x0403, "Pressure Measurement"},
    {0x0404, "Flow Measurement"},
    {0x0405, "Relative Humidity Measurement"},
    {0x0406, "Occupancy Sensing"},
    {0x0407, "Electrical Measurement "},
    {0x040C, "Carbon Monoxide Measurement"},
    {0x040D, "Carbon Dioxide Measurement"},
    {0x040E, "Ethylene Measurement"},
    {0x040F, "Ethylene Oxide Measurement"},
    {0x0410, "Hydrogen Measurement"},
    {0x0411, "Hydrogen Sulfide Measurement"},
    {0x0500, "IAS security zone devices"},
    {0x0501, "IAS Ancillary Control Equipment"},
    {0x0502, "IAS Warning Devices"},
    {0x0B01, "Meter Identification"},
    {0x0B05, "Diagnostics"},
};

constexpr Named<uint16_t> kProfiles[] = {
    {0x0101, "Industrial Plant Monitoring (IPM)"},
    {0x0104, "Home Automation (HA)"},
    {0x0105, "Commercial Building Automation (CBA)"},
    {0x0107, "Telecom Applications (TA)"},
    {0x0108, "Personal Home & Hospital Care (PHHC)"},
    {0x0109, "Advanced Metering Initiative (AMI)"},
};

// These come in eight widths, which the low three bits of the code tell apart.
constexpr AttributeType kWidthMask = 0x07;
constexpr Named<AttributeType> kTypeFamilies[] = {
    {zigbee::kTypeData8, "data"},
    {zigbee::kTypeBitmap8, "bitmap"},
    {zigbee::kTypeUint8, "uint"},
    {zigbee::kTypeInt8, "int"},
};

// The dongle's code for "struct" is not the standard's 0x4C.
constexpr Named<AttributeType> kOtherTypes[] = {
    {0x00, "nodata"}, {0x10, "bool"},     {0x30, "enum8"},     {0x31, "enum16"},
    {0x38, "semi"},   {0x39, "single"},   {0x3A, "double"},    {0x41, "octstr"},
    {0x42, "string"}, {0x43, "octstr16"}, {0x44, "string16"},  {0x48, "array"},
    {0x49, "struct"}, {0x50, "set"},      {0x51, "bag"},       {0xE0, "tod"},
    {0xE1, "date"},   {0xE2, "utc"},      {0xE8, "clusterId"}, {0xE9, "attributeId"},
    {0xEA, "bacOID"}, {0xF0, "eu164"},    {0xF1, "key128"},
};

std::optional<std::string_view> FamilyOf(AttributeType type) {
  return FindName(kTypeFamilies, static_cast<AttributeType>(type & ~kWidthMask));
}

}  // namespace

ClusterId KnownCluster(ClusterId id) {
  return id >= kFirstManufacturerCluster || FindName(kClusters, id) ? id : kClusterUnknown;
}

AttributeType KnownType(AttributeType type) {
  return FamilyOf(type) || FindName(kOtherTypes, type) ? type : zigbee::kTypeUnknown;
}

std::string_view ClusterName(ClusterId id) {
  if (id >= kFirstManufacturerCluster) return "Manufacturer Specific Cluster";
  return FindName(kClusters, id).value_or("Unknown");
}

std::string_view ProfileName(uint16_t id) { return FindName(kProfiles, id).value_or("Unknown"); }

std::string TypeName(AttributeType type) {
  if (const auto family = FamilyOf(type)) {
    return fmt::format("{}{}", *family, zigbee::DataLength(type) * 8);
  }
  return std::string(FindName(kOtherTypes, type).value_or("unk"));
}

}  // namespace velmor::zigbee_v2
