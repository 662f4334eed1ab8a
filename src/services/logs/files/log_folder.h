// Finds log files. What a file holds is known from its name alone.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "services/logs/dates/day.h"
#include "services/logs/files/order.h"
#include "services/logs/logging/file_name.h"
#include "services/logs/logging/logger.h"
#include "value/record.h"

namespace velmor::logs {

struct LogFileMetadata {
  std::string logger;
  Day day_of_log;
  uint32_t rollover_number = 0;
  std::string extension;
  uint64_t approximate_size_in_bytes = 0;
  std::string path;

  FileSlot Slot() const { return {day_of_log, rollover_number}; }

  static constexpr auto kFields = Fields(
      Field("logger", &LogFileMetadata::logger), Field("dayOfLog", &LogFileMetadata::day_of_log),
      Field("rolloverNumber", &LogFileMetadata::rollover_number),
      Field("extension", &LogFileMetadata::extension),
      Field("approximateSizeInBytes", &LogFileMetadata::approximate_size_in_bytes),
      Field("path", &LogFileMetadata::path));
};

// A file passes when it meets every condition that is given.
struct LogFileFilter {
  std::optional<std::string> logger;          // Exactly.
  std::optional<std::string> logger_pattern;  // Found anywhere in the name, in any letter case.
  std::optional<Time> start_range;            // Only the days count that the two ends
  std::optional<Time> end_range;              // show in their own zones.
  std::optional<uint32_t> rollover_number;
  std::optional<std::string> extension;  // With its dot, in any letter case.
};

// The ".log" files in a folder and below it, looked for anew at each call. A folder that cannot be
// read counts as empty.
class LogFolder {
 public:
  // Failures to read the folder are reported to `logger`, if there is one.
  explicit LogFolder(std::string path, std::optional<Logger> logger = std::nullopt)
      : path_(std::move(path)), logger_(std::move(logger)) {}

  // Every file, with its size and its path from the folder.
  std::vector<LogFileMetadata> List() const;

  // The files that pass, with their full paths and without sizes. Fails on an invalid pattern.
  Result<std::vector<LogFileMetadata>> Select(const LogFileFilter& filter) const;

  // The same by logger, and each logger's by day and rollover: falling for kDesc, else rising.
  Result<std::vector<LogFileMetadata>> SelectSorted(const LogFileFilter& filter, Order order) const;

 private:
  std::vector<LogFileMetadata> Scan() const;

  std::string path_;
  std::optional<Logger> logger_;
};

}  // namespace velmor::logs
