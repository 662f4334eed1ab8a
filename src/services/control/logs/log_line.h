// An entry of the dated log files that the daemons write themselves.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"
#include "value/record.h"

namespace velmor::control {

struct LogLine {
  // Reads a line that begins with "[". One of no known form is all message, at the level INFO and
  // the zero time. Fails when a date stands in its place but is none.
  static Result<LogLine> Parse(std::string_view line);

  // "3 [2024-05-01 13:45:07.042] INFO kindrel [trigger] started" and a line feed.
  std::string FormattedString() const;

  int64_t line_number = 0;  // From 1; lines that continue an entry are not counted.
  std::string date;
  std::string service;
  std::string category;
  std::string level;
  std::string message;
  Time time;  // `date`, which has no zone, read as if it were UTC.

  static constexpr auto kFields =
      Fields(Field("Index", &LogLine::line_number), Field("LineNumber", &LogLine::line_number),
             Field("Date", &LogLine::date), Field("Service", &LogLine::service),
             Field("Category", &LogLine::category), Field("Level", &LogLine::level),
             Field("Message", &LogLine::message));
};

}  // namespace velmor::control
