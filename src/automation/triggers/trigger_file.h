// Turns the decoded content of a trigger file into a trigger. Members are checked in a fixed order,
// and the first that is wrong is the error.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "automation/triggers/event_trigger.h"
#include "automation/triggers/timer_trigger.h"

namespace velmor::triggers {

// What the place of a file adds to its content.
struct FileScope {
  std::string app_id;  // Empty outside the apps.
  std::function<Result<std::shared_ptr<const Calendar>>(const std::string& id, Zone zone)>
      load_calendar;
};

// Both give none for a trigger that is disabled.
Result<std::optional<EventTrigger>> ParseEventTrigger(const Value& document,
                                                      const FileScope& scope);
Result<std::optional<TimerTrigger>> ParseTimerTrigger(const Value& document,
                                                      const FileScope& scope);

}  // namespace velmor::triggers
