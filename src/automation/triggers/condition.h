// A condition of an event trigger. It holds the last reading that reached it, so that a trigger can
// combine readings of several layers.

#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "automation/triggers/comparators/comparator.h"
#include "automation/triggers/trigger.h"
#include "platform/readings/row.h"

namespace velmor::triggers {

using SharedReading = std::shared_ptr<const readings::Reading>;

struct ConditionSettings {
  std::string layer_id;
  std::set<std::string> device_ids;  // Physical devices; empty for all of the layer.
  Duration valid_period{};           // Zero is no limit.
  Comparator comparator;
};

// For one thread at a time.
class Condition {
 public:
  explicit Condition(ConditionSettings settings) : settings_(std::move(settings)) {}

  const std::string& LayerId() const { return settings_.layer_id; }

  // Holds `reading` if it is of this condition's layer and devices, and tells whether it is.
  bool Offer(const SharedReading& reading);

  // Whether the held reading meets the condition, as of the time stamp `now`; one that is too old
  // by then is dropped. The comparator is asked once about a reading, and its error is logged.
  bool IsMet(const Services& services, const Value& trigger_properties, const Time& now);

 private:
  ConditionSettings settings_;
  SharedReading held_;
  std::optional<bool> result_;  // For `held_`, once it has been compared.
};

}  // namespace velmor::triggers
