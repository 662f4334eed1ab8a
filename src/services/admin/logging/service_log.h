// The administration service's own log: each line goes to the day's file
// "coordinator-YYYY-MM-DD.log" and the standard output, and as one entry to the logs manager.
// Everything that the service logs, request lines included, goes through ServiceLog().

#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/result.h"
#include "platform/log/appender.h"

namespace velmor::admin {

// The service has been known to the logs manager by this name since before it was renamed.
inline constexpr std::string_view kApplicationName = "VelmorLoomixWebUI";

// Writes whole lines to a file, if it has one, and to a descriptor beside it. Thread-safe.
class LineOutput {
 public:
  LineOutput(std::shared_ptr<File> file, int descriptor)
      : file_(std::move(file)), descriptor_(descriptor) {}

  void Write(std::string_view line) const;

 private:
  std::shared_ptr<File> file_;
  int descriptor_;
};

// Immutable once made; any number of threads may use it. Lines are written, and entries sent, by
// one task of the process in the order of the calls, so that logging every request costs the
// request a queued line rather than three system calls.
class DualLogger {
 public:
  DualLogger(std::shared_ptr<const LineOutput> output, std::shared_ptr<log::Appender> logs_manager)
      : output_(std::move(output)), logs_manager_(std::move(logs_manager)) {}

  // One line: "[Velmor] 2024/05/01 09:30:15 " and the text, whose controls are escaped there (a
  // line feed as "\n"); the logs manager's entry keeps them, for its appender escapes them in
  // turn. Neither shows a secret (platform/log/secrets.h).
  void Print(std::string_view text) const;

  // The file's line has a blank between each two values; the logs manager's entry has none, as
  // each value is a text.
  void Println(std::initializer_list<std::string_view> values) const;

 private:
  std::shared_ptr<const LineOutput> output_;
  std::shared_ptr<log::Appender> logs_manager_;
};

// The service's logger; until InitLogger() succeeds one that writes to the standard output only.
std::shared_ptr<const DualLogger> ServiceLog();

// Sets up the logging in `folder`, or switches it to the new day's file when `again` is true. The
// first call logs the start line with `version` and opens the day's error file, which stays until
// the process ends. A file that cannot be opened leaves the lines on the previous output. Fails
// ("failed to init logger: ...") only when the logs manager's appender cannot be made; the logger
// then stays as it was.
Status InitLogger(const std::string& folder, bool again, std::string_view version);

// The output for reports of requests that failed by a fault: the error file and standard error.
// Written at once, as one line in the way of Print().
void WriteErrorReport(std::string_view text);

// Waits until what has been logged so far is written and sent. The service calls it as it ends.
void FlushServiceLog();

}  // namespace velmor::admin
