// One log record, its level and its form as a line of text.

#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/time.h"

namespace velmor::log {

enum class Level { kTrace, kDebug, kInfo, kWarn, kError, kFatal };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR" or "FATAL"; empty for any other number.
std::string_view LevelName(Level level);

// Reads one of those names, in any letter case.
Result<Level> ParseLevel(std::string_view name);

// Named values that go to the logs manager beside the message. Text appenders leave them out.
using StructuredData = std::map<std::string, std::string, std::less<>>;

// Its views last for the call of the appender that it is given to.
struct Entry {
  Time timestamp;
  Level level = Level::kInfo;
  std::string_view message;
  std::string_view category;
  std::string_view short_name;
  const StructuredData* structured_data = nullptr;
};

struct LineFormat {
  // %t time, %l level, %c category, %s short name, %m message. A width pads on the left and a
  // precision cuts, as in "%5.5l"; the "[1]" that may stand in a verb changes nothing.
  std::string_view pattern = "[%[1]t] %[1]l (%[1]s) %[1]m";
  std::string_view time_layout = "2006-01-02 15:04:05.000";
  bool utc = false;
};

// By default "[2024-05-01 13:45:07.042] INFO (trigger) started" and a line feed. The entry's texts
// have their controls escaped (base/text.h, EscapeControls), so that each entry is one line, and
// the message loses the line ends at its end.
std::string FormatLine(const Entry& entry, const LineFormat& format = {});

}  // namespace velmor::log
