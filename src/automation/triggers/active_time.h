// When a trigger may fire: within a daily window, and on the days of a calendar.

#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "automation/triggers/calendar.h"
#include "base/result.h"
#include "base/time.h"

namespace velmor::triggers {

using TimeOfDay = std::chrono::minutes;  // Since midnight.

// Reads "HH:MM". What is too large rolls over: "24:00" is midnight and "10:75" is 11:15.
Result<TimeOfDay> ParseActiveTime(std::string_view text);

struct ActiveTime {
  bool Includes(const Time& time) const;

  Zone zone = Zone::Local();  // Of the window and of the calendar's days.

  // The window excludes its end, and may span midnight. When both are equal it is the whole day.
  TimeOfDay start{};
  TimeOfDay end{};

  std::shared_ptr<const Calendar> calendar;  // Null for every day.
};

}  // namespace velmor::triggers
