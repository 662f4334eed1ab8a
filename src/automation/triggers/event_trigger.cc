/*
 * Decides on each reading whether a trigger fires. Handle first offers the reading to the
 * conditions, then evaluates them as of its time stamp, and passes to FireUnlessSkipped only if
 * they hold. Otherwise it clears the latch, which lets a threshold trigger fire again.
 */
#include "automation/triggers/event_trigger.h"

#include <algorithm>

namespace velmor::triggers {

std::set<std::string> EventTrigger::OrdinaryLayers() const {
  std::set<std::string> layers;
  for (const Condition& condition : rules_.conditions) layers.insert(condition.LayerId());
  return layers;
}

std::set<std::string> EventTrigger::Layers() const {
  std::set<std::string> layers = OrdinaryLayers();
  if (rules_.key_condition) layers.insert(rules_.key_condition->LayerId());
  return layers;
}

bool EventTrigger::Seed(const SharedReading& reading) {
  bool reached = false;
  // Does not stop at the first match, since several conditions may need to hold the same reading.
  for (Condition& condition : rules_.conditions) reached |= condition.Offer(reading);
  return reached;
}

void EventTrigger::Handle(const Services& services, const SharedReading& reading) {
  std::optional<Condition>& key = rules_.key_condition;
  const bool reached_ordinary = Seed(reading);
  const bool reached_key = key && key->Offer(reading);
  if (!reached_ordinary && !reached_key) return;

  const Time& now = reading->timestamp;
  // A key condition that holds an older reading does not count: this reading must have reached it.
  const bool met = OrdinaryConditionsHold(services, now) &&
                   (!key || (reached_key && key->IsMet(services, trigger_.properties, now)));
  if (met) {
    FireUnlessSkipped(services, *reading);
  } else {
    latched_ = false;
  }
}

bool EventTrigger::OrdinaryConditionsHold(const Services& services, const Time& now) {
  const auto is_met = [&](Condition& condition) {
    return condition.IsMet(services, trigger_.properties, now);
  };
  // Without this, any_of over no conditions would be false under kOr.
  if (rules_.conditions.empty()) return true;
  return rules_.condition_type == ConditionType::kAnd
             ? std::ranges::all_of(rules_.conditions, is_met)
             : std::ranges::any_of(rules_.conditions, is_met);
}

void EventTrigger::FireUnlessSkipped(const Services& services, const readings::Reading& reading) {
  if (!trigger_.Admits(services, reading.timestamp)) return;

  if (rules_.threshold && latched_) {
    trigger_.LogSkip(services, "threshold");
    return;
  }

  const Duration now = services.clock.Elapsed();
  if (last_firing_ && now - *last_firing_ < rules_.interval) {
    trigger_.LogSkip(services, "interval");
    return;
  }

  Object values = ReadingValues(reading);
  values.emplace("TriggerType", "Event");
  if (!trigger_.Fire(services, reading.data, std::move(values))) return;
  // Set only after a successful Fire, so a skipped or refused firing neither restarts the interval
  // nor latches.
  last_firing_ = now;
  latched_ = true;
}

}  // namespace velmor::triggers
