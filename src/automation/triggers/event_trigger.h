// A trigger that fires on readings.

#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "automation/triggers/condition.h"
#include "automation/triggers/trigger.h"

namespace velmor::triggers {

enum class ConditionType { kAnd, kOr };

struct EventRules {
  ConditionType condition_type = ConditionType::kAnd;  // Joins the ordinary conditions.
  std::vector<Condition> conditions;
  // When present it must be met as well, and only a reading that reaches it can fire the trigger.
  std::optional<Condition> key_condition;
  Duration interval{};     // The least time between two firings.
  bool threshold = false;  // Fires only when the conditions turn true.
};

// For one thread at a time.
class EventTrigger {
 public:
  EventTrigger(Trigger trigger, EventRules rules)
      : trigger_(std::move(trigger)), rules_(std::move(rules)) {}

  // The layers of the ordinary conditions, and those of all conditions.
  std::set<std::string> OrdinaryLayers() const;
  std::set<std::string> Layers() const;

  // Offers `reading` to the ordinary conditions alone, and tells whether it reached one. Nothing
  // is evaluated.
  bool Seed(const SharedReading& reading);

  // Offers `reading` to all conditions and, if it reaches one, fires when the rules say so.
  void Handle(const Services& services, const SharedReading& reading);

 private:
  bool OrdinaryConditionsHold(const Services& services, const Time& now);
  void FireUnlessSkipped(const Services& services, const readings::Reading& reading);

  Trigger trigger_;
  EventRules rules_;
  bool latched_ = false;  // It has fired, and its conditions have held ever since.
  std::optional<Duration>
      last_firing_;  // By Clock::Elapsed(), which setting the time leaves alone.
};

}  // namespace velmor::triggers
