// Replaces the whole content of a folder in one step.

#pragma once

#include <string>
#include <string_view>

#include "base/file.h"
#include "base/result.h"

namespace velmor {

// Syncs the folder `staged` and moves it to `target`, on the same file system. A folder that was
// there is left at `staged` or at the unused path `retired`, for the caller to remove.
Status MoveFolderInPlace(const std::string& staged, const std::string& target,
                         std::string_view retired);

// The new content is put together in a hidden folder beside the target, so that readers see the old
// content or the new, and a replacement that is not committed leaves no trace. The target keeps its
// mode, and a link keeps pointing at it.
class FolderReplacement {
 public:
  // The folder at `path` must exist.
  static Result<FolderReplacement> Begin(std::string_view path);

  // The empty folder to fill.
  const std::string& Path() const { return staged_; }

  // Syncs the new content and puts it in place. The old goes when the object ends.
  Status Commit();

  // Removes what replacements of the folder at `path` left beside it when their process ended
  // before they did: the half-made new content, or the old. For the one process that replaces the
  // folder, before its first replacement. Goes on past a failure, and gives the first.
  static Status RemoveLeftovers(std::string_view path);

 private:
  FolderReplacement(TemporaryFolder scratch, std::string target);

  TemporaryFolder scratch_;
  std::string staged_;
  std::string target_;
};

}  // namespace velmor
