// Writes lines into one file for each source and day, and deletes the files that are too many or
// too old.

#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "services/logs/logging/file_name.h"
#include "value/record.h"

namespace velmor::logs {

struct FileLimits {
  int64_t max_days = 0;    // Since a file was created. None unless above 0.
  int64_t max_files = -1;  // For each source. None when below 0.
  int64_t max_bytes = 0;   // A file that holds more is followed by another. None unless above 0.

  static constexpr auto kFields =
      Fields(Field("maxDays", &FileLimits::max_days), Field("maxFiles", &FileLimits::max_files),
             Field("maxBytes", &FileLimits::max_bytes));
};

// One file that the limits count.
struct ExistingFile {
  FileSlot slot;
  std::string path;
  Time created;  // The beginning of that local day.
};

// No file is kept open, so one that is deleted is simply made again. The files of the directory are
// listed once, at the first line, and then known by source; files that others add later are not
// counted. Not for concurrent use.
class DailyFiles {
 public:
  DailyFiles(std::string directory, FileLimits limits, const Clock& clock)
      : directory_(std::move(directory)), limits_(limits), clock_(clock) {}

  // Appends each line and a line feed, all in one write, cutting a line at a character so that
  // readers can take it. The first lines for a file also apply the limits to the other files of its
  // source.
  Status Append(std::string_view source, const Day& day, std::span<std::string> lines);
  Status Append(std::string_view source, const Day& day, std::string line) {
    return Append(source, day, std::span(&line, 1));
  }

  // The file that lines of `source` and `day` now go to. It always lies directly in the directory.
  std::string CurrentPath(std::string_view source, const Day& day) const;

 private:
  FileName CurrentName(std::string_view source, const Day& day) const;
  std::string PathOf(const FileName& name) const;

  // Of a source, as the index has them; the first call lists the directory.
  const std::vector<ExistingFile>& FilesOf(const std::string& source) const;

  // Makes `name` the current file of its source and day, and deletes the files beyond the limits.
  Status Begin(const FileName& name);

  const std::string directory_;
  const FileLimits limits_;
  const Clock& clock_;
  std::map<std::pair<std::string, Day>, uint32_t> rollovers_;  // Of the current files.
  mutable std::optional<std::map<std::string, std::vector<ExistingFile>, std::less<>>> index_;
};

}  // namespace velmor::logs
