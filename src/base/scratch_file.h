// A new file under a made-up name in a given folder, for work that ends by renaming it into place
// or by throwing it away: a file is never left behind half written. What a process that was killed
// left behind is removed by RemoveAbandoned(), at the owner's start.
//
//   ScratchFile scratch = TRY(ScratchFile::Create(folder, "tmp*.zip"));
//   TRY(Write(scratch.Get()));
//   TRY(scratch.RenameTo(target));

#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/handle.h"
#include "base/result.h"

namespace velmor {

class ScratchFile {
 public:
  // Makes a new file in `folder`, open for reading and writing, named by `pattern` with its last
  // "*" (or, without one, its end) replaced by a random number: "cron*.tab" gives
  // "cron5522913.tab". It never takes the name of a file that exists.
  static Result<ScratchFile> Create(std::string_view folder, std::string_view pattern,
                                    mode_t mode = kPrivateFileMode);

  // Removes the files of `folder`, ours, that `pattern` of Create() names and that no ScratchFile
  // of any process holds: those that a killed process left. A file that has been renamed or
  // released is no longer held, so a folder swept thus must keep its lasting files under other
  // names. Gives the first failure, after trying every file.
  static Status RemoveAbandoned(std::string_view folder, std::string_view pattern);

  ScratchFile(ScratchFile&& other) noexcept;
  ScratchFile& operator=(ScratchFile&& other) noexcept;
  // Removes the file unless it has been renamed or released.
  ~ScratchFile();

  File& Get() { return *file_; }
  const std::string& Path() const { return path_; }

  // Syncs and closes the file and renames it to `target`, after which it is no longer removed,
  // and syncs the folder of `target`, so that the file is there, whole, after a power cut. A
  // failure before the rename leaves it to be removed.
  Status RenameTo(std::string_view target);
  // As `RenameTo`, but fails with kErrExists, leaving both files, when `target` exists.
  Status RenameToNew(std::string_view target);

  // Closes the file and leaves it where it is; gives its path.
  Result<std::string> Release();

 private:
  ScratchFile(File file, std::string path, Descriptor hold)
      : file_(std::move(file)), path_(std::move(path)), hold_(std::move(hold)) {}
  Status CloseAndSync();

  std::optional<File> file_;
  std::string path_;  // Empty once the file is no longer ours to remove.
  // Locked for as long as the file is ours, whether or not `file_` is still open, so that a sweep
  // of abandoned files passes it by.
  Descriptor hold_;
};

}  // namespace velmor
