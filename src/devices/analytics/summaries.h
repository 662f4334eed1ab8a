// The device summaries: each node of a server or camera with the places of its virtual servers.

#pragma once

#include <vector>

#include "devices/analytics/registry.h"
#include "devices/common/summary.h"

namespace velmor::analytics {

// The nodes of the servers, then of the cameras, each in name order; enabled or not, every
// virtual server of a node is one of its layouts. Fails while a store cannot be read, where its
// devices or layouts would be missing from a list that looks whole.
Result<std::vector<devices::DeviceSummary>> DeviceSummaries(const Registry& registry);

}  // namespace velmor::analytics
