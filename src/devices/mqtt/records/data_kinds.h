// The six data kinds of the MQTT manager: two for topics, and four for webhook endpoints.

#pragma once

#include <vector>

#include "devices/common/data_kind.h"
#include "platform/readings/data.h"

namespace velmor::mqtt_manager {

const std::vector<devices::DataKind>& DataKinds();

// The type of the readings of one of these kinds.
Result<readings::DataType> DataTypeOfKind(const devices::DataKind& kind);

}  // namespace velmor::mqtt_manager
