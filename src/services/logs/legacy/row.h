// An entry in the form that older clients read: a row, as a line of text or as JSON.

#pragma once

#include <cstdint>
#include <string>

#include "base/time.h"
#include "services/logs/syslog/message.h"
#include "value/record.h"

namespace velmor::logs {

// A time that JSON shows with its offset, "+00:00" too.
struct OffsetTime {
  void WriteTo(Output& output) const;

  Time time;
};

struct LegacyLogLine {
  // An entry without a time stamp gets the earliest time there is.
  static LegacyLogLine From(const SyslogMessage& entry, uint32_t line_number);

  // "[2024-03-07 08:15:02.005] WARN (Worker) Retry later".
  std::string ToText() const;

  uint32_t line_number = 0;
  OffsetTime date;  // In UTC.
  std::string category;
  std::string reference;  // The run of an action that the entry belongs to.
  std::string level;      // In upper case.
  std::string message;

  static constexpr auto kFields = Fields(
      Field("Index", &LegacyLogLine::line_number), Field("LineNumber", &LegacyLogLine::line_number),
      Field("Date", &LegacyLogLine::date), Field("Category", &LegacyLogLine::category),
      Field("Reference", &LegacyLogLine::reference), Field("Level", &LegacyLogLine::level),
      Field("Message", &LegacyLogLine::message));
};

}  // namespace velmor::logs
