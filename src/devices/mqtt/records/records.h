// Brokers, topics and virtual devices: what to subscribe to, and where its readings belong.
//
// Clients store these as JSON objects with any members that they like, and get all of them back.
// So they are kept as Values, and the few members that matter here are read leniently: keys match
// exactly, null counts as absent, and "1883" is a number.

#pragma once

#include <string>

#include "base/duration.h"
#include "base/result.h"
#include "devices/common/binding.h"
#include "platform/readings/record.h"
#include "value/value.h"

namespace velmor::mqtt_manager {

struct Broker {
  std::string url;
  int64_t port = 0;
  std::string username;
  std::string password;  // Sealed under the manager key, by the client.
  std::string certificate_id;
};

struct Topic {
  std::string filter;
  std::string broker_id;
  std::string client_id;  // When empty, each subscription makes up one.
  bool clean_session = false;
  int qos = 0;
  Duration timeout = 0s;  // Zero is no limit.
};

// Each fails with the first member that is missing: "no URL".
Result<Broker> ParseBroker(const Value& record);
Result<Topic> ParseTopic(const Value& record);

// A virtual device is a binding whose device is a topic or a webhook endpoint. Its order is not
// stored.
Result<devices::Binding> ParseVirtualDevice(const Value& record);
Value VirtualDeviceRecord(const devices::Binding& binding);

// Where the readings of a binding come from.
readings::Origin OriginOf(const devices::Binding& binding);

}  // namespace velmor::mqtt_manager
