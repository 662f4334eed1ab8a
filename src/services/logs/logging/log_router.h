// Sends entries to the outputs that the logging configuration chooses for them.

#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "services/logs/logging/configuration.h"
#include "services/logs/logging/daily_files.h"
#include "services/logs/logging/entry.h"
#include "services/logs/settings/settings.h"

namespace velmor::logs {

// All methods may be called from any thread. Entries are written whole, one at a time.
class LogRouter {
 public:
  // Until it has loaded a configuration, a router writes every entry to standard output.
  LogRouter(VelmorSettings settings, Clock& clock);

  // Loads the configuration file, making it first if it is missing, and offers it the limits of the
  // settings. After a failure the configuration in use stays.
  Status ReloadConfiguration();

  // Until the context ends, loads the file whenever it changes, if it asks for that. Only the
  // limits that the file itself states then hold, until the next ReloadConfiguration().
  void WatchConfiguration(const Context& context);

  // An entry that an output cannot write is lost, and noted in the diagnostics file.
  void Write(const LogEntry& entry) { WriteAll(std::span(&entry, 1)); }

  // As Write() for each entry in turn, but the lines that go to one file, or to standard output,
  // go there in one write.
  void WriteAll(std::span<const LogEntry> entries);

  // The first file that the rules of `logger` write to for `source` and `day`, at whatever level.
  Result<std::string> FileOf(std::string_view logger, std::string_view source, const Day& day);

  const VelmorSettings& Settings() const { return settings_; }

 private:
  // All of these are called with `mutex_` held.
  void LoadIfChanged();
  void Activate(LoggingConfiguration configuration);
  struct Lines;
  void Gather(std::vector<Lines>& gathered, const std::string& output_name, const LogEntry& entry);
  Status WriteOut(Lines& lines);
  void Diagnose(const Error& error) const;

  const VelmorSettings settings_;
  Clock& clock_;

  std::mutex mutex_;
  std::string path_;
  std::string last_read_text_;
  LoggingConfiguration configuration_;
  std::map<std::string, DailyFiles> files_;  // Of the file outputs, by their names.
};

}  // namespace velmor::logs
