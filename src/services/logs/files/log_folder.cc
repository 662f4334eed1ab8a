/*
 * Walks the folder anew for each request and describes the log files by what their names say.
 * Scan() does the walk, and the public methods build on it: List() adds sizes and shortens paths,
 * Select() drops what fails the filter, and SelectSorted() orders what Select() leaves. Nothing is
 * kept between calls, so a file may be gone by the time its path is used.
 */
#include "services/logs/files/log_folder.h"

#include <algorithm>

#include "base/file.h"
#include "base/path.h"
#include "base/pattern.h"
#include "base/text.h"

namespace velmor::logs {
namespace {

// All conditions but the pattern.
bool Matches(const LogFileMetadata& file, const LogFileFilter& filter) {
  // A condition that is not given holds. The ranges compare whole days, both ends included: a
  // start of 7 March, 18:00 still lets the file of 7 March pass.
  return (!filter.logger || file.logger == *filter.logger) &&
         (!filter.extension || EqualsIgnoreCase(file.extension, *filter.extension)) &&
         (!filter.start_range || file.day_of_log >= Day::Of(*filter.start_range)) &&
         (!filter.end_range || file.day_of_log <= Day::Of(*filter.end_range)) &&
         (!filter.rollover_number || file.rollover_number == *filter.rollover_number);
}

}  // namespace

std::vector<LogFileMetadata> LogFolder::List() const {
  std::vector<LogFileMetadata> files;
  for (LogFileMetadata& file : Scan()) {
    const Result<FileInfo> info = Stat(file.path);
    // A file that vanished after the scan is reported and left out, and the others are still
    // listed.
    if (info) {
      file.approximate_size_in_bytes = info->size;
      // Stat() needs the full path, so the path is shortened only after it.
      file.path = RelativePath(path_, file.path).value_or(file.path);
      files.push_back(std::move(file));
    } else if (logger_) {
      logger_->Error("failed to convert FileEntry into LogFileInfo: " + BaseName(file.path),
                     info.error());
    }
  }
  return files;
}

Result<std::vector<LogFileMetadata>> LogFolder::Select(const LogFileFilter& filter) const {
  // Without a pattern the expression is empty, which is found in every name.
  const std::string expression = filter.logger_pattern.value_or("");
  // Checked as given first, so that an error shows the caller's pattern and nothing added to it.
  TRY(Pattern::Compile(expression));
  const Pattern pattern = TRY(Pattern::Compile("(?i)" + expression));
  std::vector<LogFileMetadata> files = Scan();
  std::erase_if(files, [&](const LogFileMetadata& file) {
    return !Matches(file, filter) || !pattern.Matches(file.logger);
  });
  return files;
}

Result<std::vector<LogFileMetadata>> LogFolder::SelectSorted(const LogFileFilter& filter,
                                                             Order order) const {
  std::vector<LogFileMetadata> files = TRY(Select(filter));
  // Loggers rise by name for either order, with upper and lower case distinct. Files of one logger
  // with the same day and rollover, as two subfolders may hold, stay in the order of the walk.
  std::ranges::stable_sort(files, [order](const LogFileMetadata& a, const LogFileMetadata& b) {
    if (a.logger != b.logger) return a.logger < b.logger;
    // Values other than kDesc rise here, while LineReader::Open() reads backwards for values other
    // than kAsc.
    return order == Order::kDesc ? a.Slot() > b.Slot() : a.Slot() < b.Slot();
  });
  return files;
}

std::vector<LogFileMetadata> LogFolder::Scan() const {
  std::vector<LogFileMetadata> files;
  const Status walked = WalkFolder(path_, [&files](const FolderEntry& entry) -> Result<WalkStep> {
    const std::optional<FileName> name = FileName::Parse(entry.name);
    // A link, a pipe or a socket that another writer of the folder left there is no log.
    if (name && name->extension == kLogExtension && entry.type == FileType::kRegular) {
      // The size stays 0 here; List() fills it in.
      files.push_back({.logger = name->source,
                       .day_of_log = name->slot.day,
                       .rollover_number = name->slot.rollover,
                       .extension = name->extension,
                       .path = entry.path});
    }
    return WalkStep::kContinue;
  });
  if (walked) return files;

  if (logger_) {
    logger_->Error(fmt::format("failed to open and read LogManager log directory: {}/", path_),
                   walked.error());
  }
  // A walk that fails midway gives nothing, not the files found until then.
  return {};
}

}  // namespace velmor::logs
