// The logging that every daemon starts with: a file, and the logs manager.

#pragma once

#include <string>

#include "base/result.h"
#include "platform/log/manager.h"

namespace velmor {

struct LoggingOptions {
  std::string application;  // The name under which the logs manager files the entries.
  std::string category;     // Of the process's logger.

  // A "%s" in it stands for the date. Without a file, lines go to standard output.
  std::string file;
  log::Level level = log::Level::kInfo;

  // By these names `settings` can refer to the two appenders.
  std::string file_appender = "file";
  std::string logs_manager_appender = "logsManager";

  // Applied last, as far as the first line that is wrong.
  log::Settings settings;
};

// Makes the logger of the category, and installs it as the process's. Loggers of other categories
// come from its NewLogger().
Result<log::Logger> SetUpLogging(const LoggingOptions& options);

}  // namespace velmor
