/*
 * Lists media files by extension and deletes from the front of that list until the maximum is
 * left. Age is judged by walk order alone; no file time is read.
 */
#include "devices/video/media/old_files.h"

#include "base/file.h"
#include "base/text.h"

namespace velmor::video {

std::vector<std::string> FindFilesWithExtension(
    std::string_view folder, std::initializer_list<std::string_view> extensions) {
  std::vector<std::string> paths;
  WalkFolder(folder, [&](const FolderEntry& entry) -> Result<WalkStep> {
    const std::string name = AsciiLower(entry.name);
    for (const std::string_view extension : extensions) {
      // The dot is part of the match, so a file called "xmp4" is not taken for an "mp4".
      if (name.ends_with(fmt::format(".{}", extension))) paths.push_back(entry.path);
    }
    return WalkStep::kContinue;
  }).Ignore();  // What was found before a failure still counts.
  return paths;
}

void CleanupOldFiles(int64_t maximum, std::string_view folder,
                     std::initializer_list<std::string_view> extensions) {
  const std::vector<std::string> paths = FindFilesWithExtension(folder, extensions);
  const auto count = static_cast<int64_t>(paths.size());
  if (count <= maximum) return;
  // With 13 paths and a maximum of 10, the first 3 go. For -1 a plain subtraction would give 14
  // and run past the end of the list, hence the separate case.
  const int64_t excess = maximum < 0 ? count : count - maximum;
  for (int64_t index = 0; index < excess; ++index) {
    Remove(paths[static_cast<size_t>(index)]).Ignore();  // The next one may still go.
  }
}

}  // namespace velmor::video
