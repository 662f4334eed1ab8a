/*
 * Makes files whose names come from the clock and leaves it to the file system to tell whether a
 * name is taken. Both makers loop: stamp, try, and on a clash sleep until the stamp changes.
 */
#include "base/stamped_file.h"

#include <fcntl.h>

#include "base/path.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor {
namespace {

constexpr Duration kNameResolution = 100ms;

}  // namespace

std::string SortableTimeStamp(const Time& time) {
  return ReplaceAll(FormatTime(time.Local(), "20060102150405.0"), ".", "");
}

Result<File> CreateStampedFile(const Context& context, std::string_view folder,
                               std::string_view suffix, mode_t mode) {
  while (true) {
    const Time now = Time::Now();
    const std::string name = SortableTimeStamp(now) + std::string(suffix);
    Result<File> file = File::OpenWith(JoinPath(folder, name), O_WRONLY | O_CREAT | O_EXCL, mode);
    if (file) {
      // A file that cannot be charged is removed again, and the caller gets the charging error
      // even if the removal fails.
      const Status charged = file->ChargeToDisk();
      if (charged) return file;
      Remove(file->Path()).Ignore();
      return charged.error();
    }
    if (!file.error().Is(kErrExists)) return file;
    // Sleeps for the rest of the current tenth: at 12.34s that is 12.3 + 0.1 - 12.34 = 0.06s.
    TRY(context.Sleep(now.Truncate(kNameResolution) + kNameResolution - now));
  }
}

Result<std::string> WriteStampedFile(const Context& context, std::string_view folder,
                                     std::string_view suffix, std::string_view content,
                                     mode_t mode) {
  while (true) {
    const Time now = Time::Now();
    const std::string path = JoinPath(folder, SortableTimeStamp(now) + std::string(suffix));
    FileReplacement file = TRY(FileReplacement::Begin(path, mode));
    TRY(file.Write(content));
    // The name is claimed only here, after the content is written, so a clash writes it all again
    // under the next stamp.
    const Status committed = file.CommitNew();
    if (committed || !committed.Is(kErrExists)) {
      TRY(committed);
      return path;
    }
    TRY(context.Sleep(now.Truncate(kNameResolution) + kNameResolution - now));
  }
}

}  // namespace velmor
