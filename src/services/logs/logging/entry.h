// One entry on its way to the outputs, and the layouts in which an output can write it.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {

// The property that names the files of an entry.
inline constexpr std::string_view kSourceProperty = "source";

struct LogEntry {
  Time time;  // In the local zone.
  Level level = Level::kInfo;
  std::string_view logger;
  std::string message;
  std::vector<Parameter> properties;
  std::optional<Error> failure;
};

enum class Layout {
  kMessage,  // The message alone; that of a received entry is its whole syslog line.
  kRfc5424,  // A syslog line from this process, with the properties as structured data.
  kText,     // Time, logger, level and message.
};

// One line, without its line end.
std::string RenderEntry(Layout layout, const LogEntry& entry);

}  // namespace velmor::logs
