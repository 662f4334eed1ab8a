// The named appenders of a process, and which categories write to which of them from what level.

#pragma once

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/appender.h"
#include "platform/log/log.h"

namespace velmor::log {

// Logging as a configuration file describes it.
struct Settings {
  std::vector<std::string> appenders;  // "name,file,path"
  std::vector<std::string> loggers;    // "category,level,appender[,appender...]"
};

// A cheap handle; copies refer to the same manager, which its loggers keep alive. All methods may
// be called from any thread. A logger keeps the level and the list of appenders that it was first
// made with, so configure first.
class Manager {
 public:
  // Starts with the appenders "stdout" and "stderr", and with no logger configured.
  Manager();

  // Replaces an appender of the same name.
  void AddAppender(std::string name, std::shared_ptr<Appender> appender);

  // Configures the categories that begin with `category`; the longest such beginning counts, and
  // the empty one is the root. Names of appenders that do not exist are passed over.
  void AddLogger(std::string category, Level level, std::vector<std::string> appenders);
  void SetRootLogger(Level level, std::vector<std::string> appenders) {
    AddLogger("", level, std::move(appenders));
  }

  // Adds to the appenders of a category, if it is configured.
  void AddLoggerAppender(std::string_view category, const std::vector<std::string>& appenders);

  // Stops at the first line that is wrong; what came before it stays.
  Status Configure(const Settings& settings);

  // The short name is what follows the last "."; an empty category is the caller's file name.
  Logger NewLogger(std::string_view category,
                   std::source_location caller = std::source_location::current()) const;

 private:
  friend class Logger;
  struct State;

  std::shared_ptr<State> state_;
};

}  // namespace velmor::log
