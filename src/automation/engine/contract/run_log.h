// The log of one run. Each line begins with the run's identifier in square brackets, and carries it
// as the field "executionId", by which the logs manager finds a run's lines.

#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/log/log.h"

namespace velmor::action {

// A cheap handle that any number of threads may share.
class RunLog {
 public:
  RunLog(const log::Logger& logger, std::string_view run_id);

  // The same run's log under another category.
  RunLog NewLogger(std::string_view category) const;

  template <typename... Args>
  void Print(log::Level level, fmt::format_string<Args...> format, const Args&... args) const {
    PrintFormatted(level, format, fmt::make_format_args(args...));
  }
  template <typename... Args>
  void Debug(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(log::Level::kDebug, format, args...);
  }
  template <typename... Args>
  void Info(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(log::Level::kInfo, format, args...);
  }
  template <typename... Args>
  void Warn(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(log::Level::kWarn, format, args...);
  }
  template <typename... Args>
  void Error(fmt::format_string<Args...> format, const Args&... args) const {
    Print<Args...>(log::Level::kError, format, args...);
  }

  // One entry for each line, with no other entry of the run between them.
  void PrintLines(log::Level level, std::span<const std::string> lines) const;

 private:
  struct Shared;

  void PrintFormatted(log::Level level, fmt::string_view format, fmt::format_args args) const;

  log::Logger logger_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace velmor::action
