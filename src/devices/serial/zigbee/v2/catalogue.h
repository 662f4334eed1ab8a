// The clusters, profiles and data types that the second generation knows. Codes outside these
// lists are no error: they are taken as one code that stands for everything unknown.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/serial/zigbee/protocol/cluster.h"

namespace velmor::zigbee_v2 {

inline constexpr zigbee::ClusterId kClusterUnknown = 0xFBFF;

// The id itself when it is listed or manufacturer-specific, else kClusterUnknown.
zigbee::ClusterId KnownCluster(zigbee::ClusterId id);

// The type itself when it is listed, else kTypeUnknown.
zigbee::AttributeType KnownType(zigbee::AttributeType type);

// Names for the log.
std::string_view ClusterName(zigbee::ClusterId id);
std::string_view ProfileName(uint16_t id);
std::string TypeName(zigbee::AttributeType type);

}  // namespace velmor::zigbee_v2
