// Where the logs manager writes, and how much it keeps. These settings are built in; what can be
// configured is in server_options.h.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/record.h"

namespace velmor::logs {

inline constexpr std::string_view kProgramName = "VelmorLogsManager";

// The folder of a logs directory in which the log files and the database lie.
inline constexpr std::string_view kLogFolderName = "lm";

struct LogsManagerSettings {
  std::string logs_directory;
  std::optional<uint32_t> max_log_days = 30;
  std::optional<uint32_t> max_logs_per_type = 100;
  std::optional<uint32_t> max_bytes_per_file = 1 << 30;

  static constexpr auto kFields =
      Fields(Field("LogsDirectory", &LogsManagerSettings::logs_directory),
             Field("MaxLogDays", &LogsManagerSettings::max_log_days),
             Field("MaxLogsPerType", &LogsManagerSettings::max_logs_per_type),
             Field("MaxBytesPerFile", &LogsManagerSettings::max_bytes_per_file));
};

struct VelmorSettings {
  // The folders of the installation.
  static VelmorSettings SystemWide();

  // Folders below the user's XDG directories, for a process that may not use the installation's.
  static Result<VelmorSettings> GetForXdgOnly();

  std::string conf_directory;  // Holds the logging configuration.
  LogsManagerSettings log_manager_settings;
};

}  // namespace velmor::logs
