// The log lines of one run of an action, as the logs manager has them.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "value/record.h"

namespace velmor::control {

struct ActionLogEntry {
  int64_t line_number = 0;
  Time timestamp;
  std::string category;
  std::string message;

  static constexpr auto kFields = Fields(Field("LineNumber", &ActionLogEntry::line_number),
                                         Field("Timestamp", &ActionLogEntry::timestamp),
                                         Field("Category", &ActionLogEntry::category),
                                         Field("Message", &ActionLogEntry::message));
};

// Today's lines of that run, from `level` ("INFO") up, oldest first.
Result<std::vector<ActionLogEntry>> LegacyLogLinesForAction(const Context& context,
                                                            std::string_view execution_id,
                                                            std::string_view level);

}  // namespace velmor::control
