#include "devices/serial/zigbee/v2/catalogue.h"

#include <fmt/core.h>

#include "base/name_table.h"

namespace velmor::zigbee_v2 {
namespace {

using zigbee::AttributeType;
using zigbee::ClusterId;

constexpr ClusterId kFirstManufacturerCluster = 0xFC00;

// Where this generation departs from the common list: one more cluster, and names of its own.
constexpr Named<ClusterId> kOwnClusterNames[] = {
    {0x0001, "Power Configuration"},       {0x0002, "Device Temperature Configuration"},
    {0x0014, "Myltistate Value"},          {0x0019, "OTA Upgrade"},
    {0x0301, "Ballast Configration"},      {0x0400, "Illuminance Measurement"},
    {0x0401, "Illuminance Level Sensing"}, {0x0407, "Electrical Measurement "},
    {0x0500, "IAS security zone devices"}, {0x0501, "IAS Ancillary Control Equipment"},
    {0x0502, "IAS Warning Devices"},
};

constexpr Named<AttributeType> kOwnTypeNames[] = {
    {0xE0, "tod"}, {0xE1, "date"}, {0xE2, "utc"}, {0xF0, "eu164"}};

constexpr Named<uint16_t> kProfiles[] = {
    {0x0101, "Industrial Plant Monitoring (IPM)"},
    {0x0104, "Home Automation (HA)"},
    {0x0105, "Commercial Building Automation (CBA)"},
    {0x0107, "Telecom Applications (TA)"},
    {0x0108, "Personal Home & Hospital Care (PHHC)"},
    {0x0109, "Advanced Metering Initiative (AMI)"},
};

std::optional<std::string_view> FindListedCluster(ClusterId id) {
  const std::optional<std::string_view> own = FindName(kOwnClusterNames, id);
  return own ? own : zigbee::FindClusterName(id);
}

}  // namespace

ClusterId KnownCluster(ClusterId id) {
  return id >= kFirstManufacturerCluster || FindListedCluster(id) ? id : kClusterUnknown;
}

AttributeType KnownType(AttributeType type) {
  return zigbee::IsListedType(type) ? type : zigbee::kTypeUnknown;
}

std::string_view ClusterName(ClusterId id) {
  if (id >= kFirstManufacturerCluster) return "Manufacturer Specific Cluster";
  return FindListedCluster(id).value_or("Unknown");
}

std::string_view ProfileName(uint16_t id) { return FindName(kProfiles, id).value_or("Unknown"); }

std::string TypeName(AttributeType type) {
  if (const auto own = FindName(kOwnTypeNames, type)) return std::string(*own);
  if (type >= zigbee::kTypeBitmap8 && type <= zigbee::kTypeBitmap64) {
    return fmt::format("bitmap{}", zigbee::DataLength(type) * 8);
  }
  return zigbee::AttributeTypeName(KnownType(type));
}

}  // namespace velmor::zigbee_v2
