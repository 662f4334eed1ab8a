// What the stored records ask to be subscribed to.

#pragma once

#include <vector>

#include "devices/mqtt/records/tables.h"

namespace velmor::mqtt_manager {

// An enabled virtual device, which gets a reading for each message.
struct Feed {
  devices::Binding device;
  readings::DataType data_type = readings::DataType::kString;
};

// One topic record with all of its feeds. They share a connection: a broker would throw off one of
// two connections that have the same client identifier.
struct Subscription {
  Broker broker;
  Topic topic;
  std::vector<Feed> feeds;
};

// Reads all records. A device that cannot be used is logged and left out; a store that cannot be
// opened or listed is logged and fails the load.
Result<std::vector<Subscription>> LoadSubscriptions(const Tables& tables);

}  // namespace velmor::mqtt_manager
