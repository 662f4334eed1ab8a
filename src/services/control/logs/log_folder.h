// The hub's log folder, read directly and not through the logs manager. Its files are called
// "<log name>-<day>.log".

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "base/io.h"
#include "services/control/logs/log_request.h"
#include "value/json_stream.h"

namespace velmor::control {

// One file handed back for download. Its bytes are read only as they are sent, so that a day's log
// of any length is never held.
struct DownloadContents {
  std::string name;
  Time updated;
  uint64_t size = 0;
  std::string path;

  // Adds the file to `list`, which writes to `out`, as one record {"Name", "Updated", "Size",
  // "Contents"}, the contents in base64, encoded as they are read: the first `size` bytes, so the
  // record is true to itself while a log grows. A file that can no longer be opened is logged and
  // left out; one that shrinks while it is read fails with what has been written so far.
  Status AddTo(json::ArrayWriter& list, Writer& out) const;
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
  // kErrUnsupportedName. A day without a file has no entries, and so has one whose file is a
  // link, a pipe or anything else but a regular file.
  Status GetLog(const Context& context, const LogRequest& request,
                const LogLineVisitor& visit) const;

  // The files of a day, or of all days when `day` is empty, in the order of their names. One whose
  // status cannot be read is logged and left out; links and all but regular files are left out.
  Result<std::vector<DownloadContents>> GetDownloadContents(std::string_view log_name,
                                                            std::string_view day) const;

 private:
  const std::string path_;
};

}  // namespace velmor::control
