// What a client declares to the broker: the topics that it subscribes to or handles.

#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/pattern.h"
#include "base/result.h"
#include "platform/bus/topic.h"
#include "value/value.h"

namespace velmor::bus {

// What the values of a request must be like for a handler to take it.
struct Conditions {
  // Each must equal the request's value of that name. Only numbers and texts ever do; against a
  // declared integer a fraction is cut off.
  Object values;

  // Each regular expression must be found in the request's text of that name.
  std::map<std::string, std::string> expressions;
};

enum class Interest { kSubscription, kHandler };

// One subscription or handler, as its client states it.
struct Declaration {
  Interest interest = Interest::kSubscription;
  std::string id;  // Comes back with every delivery.
  std::string topic;
  Conditions conditions;
};

// The headers of the message that registers `declarations`.
Value RegistrationHeaders(const std::vector<Declaration>& declarations);

// One subscription or handler, as the broker holds it.
struct Registration {
  // Whether the values of a request meet the conditions.
  bool Accepts(const Value& request_values) const;

  Interest interest = Interest::kSubscription;
  std::string id;
  TopicPattern topic;
  Object values;
  std::map<std::string, Pattern> expressions;
};

// The subscriptions and then the handlers in such headers. One bad item fails them all.
Result<std::vector<Registration>> ParseRegistrations(const Value& headers);

}  // namespace velmor::bus
