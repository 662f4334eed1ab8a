// The hub's log folder, read directly and not through the logs manager. Its files are called
// "<log name>-<day>.log".

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/control/logs/log_request.h"

namespace velmor::control {

struct DownloadContents {
  std::string name;
  Time updated;
  uint64_t size = 0;
  Blob contents;

  static constexpr auto kFields = Fields(
      Field("Name", &DownloadContents::name), Field("Updated", &DownloadContents::updated),
      Field("Size", &DownloadContents::size), Field("Contents", &DownloadContents::contents));
};

// Keeps nothing between calls, so any thread may use it. Lists of names are sorted.
class LogFolder {
 public:
  explicit LogFolder(std::string path) : path_(std::move(path)) {}

  // The logs that GetLog() reads: what precedes the first "-" in the name of any file.
  Result<std::vector<std::string>> Names() const;

  // The logs of all "*.log", be their names without a "-" or those of internal logs.
  std::vector<std::string> GetLogNames() const;

  // Hands `visit` the entries that ReadLogLines() picks. A log that is not among Names() is
  // kErrUnsupportedName. A day without a file has no entries.
  Status GetLog(const Context& context, const LogRequest& request,
                const LogLineVisitor& visit) const;

  // The whole files of a day, or of all days when `day` is empty, in the order of their names. One
  // that cannot be read is logged and left out.
  Result<std::vector<DownloadContents>> GetDownloadContents(std::string_view log_name,
                                                            std::string_view day) const;

 private:
  const std::string path_;
};

}  // namespace velmor::control
