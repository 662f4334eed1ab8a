/*
 * Compares a requested logger name with one legacy alias, and writes a debug entry only when it
 * swaps the name.
 */
#include "services/logs/legacy/logger_name.h"

#include "base/text.h"

namespace velmor::logs {

std::string ReplaceLegacyLoggerName(const std::string& name, const Logger& logger) {
  if (!EqualsIgnoreCase(name, "doverin")) return name;
  logger.Debug(
      "Received legacy hardcoded Doverin request, translating to VelmorActionManager instead");
  return "VelmorActionManager";
}

}  // namespace velmor::logs
