// The loggers as older clients name them.

#pragma once

#include <string>

#include "services/logs/logging/logger.h"

namespace velmor::logs {

// "doverin", in any letter case, stands for the action manager's logger; other names stay.
std::string ReplaceLegacyLoggerName(const std::string& name, const Logger& logger);

}  // namespace velmor::logs
