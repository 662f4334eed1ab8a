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
#include "base/duration.h"
#include "base/path.h"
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

// What the folder as a whole may hold, whatever its sources: senders choose their names freely, and
// the limits of a source bound only that source. When the folder holds more, its oldest files go
// first, of whichever source, all but the files being written; a file of a source past a
// `rollover_share` of the bytes is followed by another, so that the older part can go.
struct FolderLimits {
  uint64_t max_bytes = uint64_t{1} << 30;
  size_t max_files = 2000;
  uint64_t rollover_share = 16;
  // Sources that have no file yet get one of their own, at most this many in each window; the
  // lines of further new sources go to the file of kOtherSources, where each line still names
  // its source.
  size_t max_new_sources = 100;
  Duration new_source_window = std::chrono::hours(1);
};

// The source of the lines of new sources past FolderLimits::max_new_sources.
inline constexpr std::string_view kOtherSources = "<other>";

// One file that the limits count.
struct ExistingFile {
  FileSlot slot;
  std::string path;
  Time created;  // The beginning of that local day.
  uint64_t size = 0;
};

// No file is kept open, so one that is deleted is simply made again. The files of the directory are
// listed once, at the first line, and then known by source; files that others add later are not
// counted. Not for concurrent use.
class DailyFiles {
 public:
  DailyFiles(std::string directory, FileLimits limits, const Clock& clock,
             FolderLimits folder_limits = {})
      : directory_(std::move(directory)),
        parent_(FolderName(directory_)),
        limits_(limits),
        folder_limits_(folder_limits),
        clock_(clock) {}

  // Appends each line and a line feed, all in one write, cutting a line at a character so that
  // readers can take it. The first lines for a file also apply the limits to the other files of its
  // source, and lines past the folder's limits delete its oldest files.
  Status Append(std::string_view source, const Day& day, std::span<std::string> lines);
  Status Append(std::string_view source, const Day& day, std::string line) {
    return Append(source, day, std::span(&line, 1));
  }

  // The file that lines of `source` and `day` now go to. It always lies directly in the directory.
  std::string CurrentPath(std::string_view source, const Day& day) const;

 private:
  FileName CurrentName(std::string_view source, const Day& day) const;
  std::string PathOf(const FileName& name) const;
  // `name` as a path below `parent_`: lines are written, and files deleted, following no link on
  // the way, not even one at the name of the directory, which lies in a folder that others write.
  std::string InFolder(std::string_view name) const;

  // Of a source, as the index has them; the first call lists the directory.
  const std::vector<ExistingFile>& FilesOf(const std::string& source) const;

  // Makes `name` the current file of its source and day, and deletes the files beyond the limits.
  Status Begin(const FileName& name);

  // The source whose file takes the lines of `source`: kOtherSources for a new source past the
  // window's number.
  std::string Admit(std::string_view source);

  // Counts `bytes` more in the file at `path`, and deletes the folder's oldest files, all but
  // `path`, while the folder holds more than its limits.
  Status Account(const FileName& name, uint64_t bytes);

  // Deletes a file, and forgets it.
  Status Delete(const std::string& path);

  uint64_t RolloverBytes() const;

  const std::string directory_;
  const std::string parent_;
  const FileLimits limits_;
  const FolderLimits folder_limits_;
  const Clock& clock_;
  std::map<std::pair<std::string, Day>, uint32_t> rollovers_;  // Of the current files.
  mutable std::optional<std::map<std::string, std::vector<ExistingFile>, std::less<>>> index_;
  // Every file of the folder that the index knows, by path, with what they hold together.
  mutable std::map<std::string, ExistingFile, std::less<>> folder_;
  mutable uint64_t folder_bytes_ = 0;
  std::optional<Duration> window_start_;  // Of the window of new sources, once one came.
  size_t new_in_window_ = 0;
};

}  // namespace velmor::logs
