// Reads the trigger files of the hub and of its apps. A trigger folder holds "events", "timers" and
// "calendars"; an app has its own, named "triggers".

#pragma once

#include <string>
#include <vector>

#include "automation/triggers/event_trigger.h"
#include "automation/triggers/timer_trigger.h"
#include "base/cron/schedule.h"

namespace velmor::triggers {

struct ScheduledTimer {
  cron::Schedule schedule;
  TimerTrigger timer;
};

// Each in the order of loading: the hub's folder and then the apps', files by name.
struct LoadedTriggers {
  std::vector<EventTrigger> events;
  std::vector<ScheduledTimer> timers;
};

// Makes the three folders of a trigger folder, as far as they are missing.
Status MakeTriggerFolders(const std::string& source_folder);

// What cannot be loaded is logged and left out. Calendars begin with the day before `now`.
LoadedTriggers LoadAllTriggers(const log::Logger& logger, const std::string& source_folder,
                               const Time& now);

}  // namespace velmor::triggers
