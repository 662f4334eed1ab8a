// Collects log entries for a test to look at. Name `platform_log_testing` in TEST_DEPS to use it.

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.h"

namespace velmor::log {

// Is the process's logger, at every level, for as long as it lives.
class CapturedLog {
 public:
  CapturedLog();
  CapturedLog(const CapturedLog&) = delete;
  CapturedLog& operator=(const CapturedLog&) = delete;
  ~CapturedLog();

  // For code that is handed a logger.
  const Logger& GetLogger() const { return logger_; }

  // Each entry so far as its level, a blank and its message: "INFO started".
  std::vector<std::string> Lines() const;

  // Whether one of those lines holds `part`.
  bool Has(std::string_view part) const;

 private:
  class Collector;

  std::shared_ptr<Collector> collector_;
  Logger previous_ = ProcessLogger();
  Logger logger_;
};

}  // namespace velmor::log
