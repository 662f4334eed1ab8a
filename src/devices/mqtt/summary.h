// The manager's sources of data, topics first and then webhook endpoints, each with the places of
// its bindings, switched on or not.

#pragma once

#include "devices/mqtt/records/tables.h"
#include "devices/mqtt/webhooks/endpoint_store.h"

namespace velmor::mqtt_manager {

// The list that "/summary/devices" answers. Unlike the other managers' summaries, it has sorted
// keys, and shows a binding's area and layer as they are stored, whatever their kind.
Result<Value> SummarizeDevices(const Tables& tables, const EndpointStore& endpoints);

}  // namespace velmor::mqtt_manager
