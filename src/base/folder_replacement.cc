#include "base/folder_replacement.h"

#include <fcntl.h>

#include <cstdio>

#include "base/path.h"

namespace velmor {
namespace {

Status SyncTree(std::string_view root) {
  TRY(WalkFolder(root, [](const FolderEntry& entry) -> Result<WalkStep> {
    if (entry.IsFolder()) TRY(SyncFolder(entry.path));
    if (entry.type == FileType::kRegular) TRY(TRY(File::Open(entry.path)).Sync());
    return WalkStep::kContinue;
  }));
  return SyncFolder(root);
}

}  // namespace

FolderReplacement::FolderReplacement(TemporaryFolder scratch, std::string target)
    : scratch_(std::move(scratch)), staged_(scratch_.Path("new")), target_(std::move(target)) {}

Result<FolderReplacement> FolderReplacement::Begin(std::string_view path) {
  const std::string target = TRY(RealPath(path));
  const FileInfo existing = TRY(Stat(target));
  if (!existing.IsFolder()) return Error(kErrFileNotFolder).Wrap("{}", path);

  const std::string prefix = fmt::format(".{}-", BaseName(target));
  FolderReplacement replacement(TRY(TemporaryFolder::Create(prefix, FolderName(target))), target);
  TRY(MakeFolder(replacement.staged_));
  TRY(SetMode(replacement.staged_, existing.mode));
  return replacement;
}

Status FolderReplacement::Commit() {
  TRY(SyncTree(staged_));
  TRY(Swap());
  return SyncFolder(FolderName(target_));
}

Status FolderReplacement::Swap() const {
  if (::renameat2(AT_FDCWD, staged_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }

  // Not every file system can exchange two entries.
  const std::string retired = scratch_.Path("old");
  TRY(Rename(target_, retired));
  Status placed = Rename(staged_, target_);
  if (!placed) TRY(Rename(retired, target_));
  return placed;
}

}  // namespace velmor
