#include "base/folder_replacement.h"

#include <fcntl.h>

#include <cstdio>

#include "base/path.h"
#include "base/text.h"

namespace velmor {
namespace {

// The prefix of the scratch folders of replacements of `target`, which a number follows.
std::string ScratchPrefix(std::string_view target) { return fmt::format(".{}-", BaseName(target)); }

Status SyncTree(std::string_view root) {
  TRY(WalkFolder(root, [](const FolderEntry& entry) -> Result<WalkStep> {
    if (entry.IsFolder()) TRY(SyncFolder(entry.path));
    if (entry.type == FileType::kRegular) TRY(TRY(File::Open(entry.path)).Sync());
    return WalkStep::kContinue;
  }));
  return SyncFolder(root);
}

Status Swap(const std::string& staged, const std::string& target, std::string_view retired) {
  if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
    return {};
  }

  // Not every file system can exchange two entries.
  TRY(Rename(target, retired));
  Status placed = Rename(staged, target);
  if (!placed) TRY(Rename(retired, target));
  return placed;
}

}  // namespace

Status MoveFolderInPlace(const std::string& staged, const std::string& target,
                         std::string_view retired) {
  TRY(SyncTree(staged));
  TRY(FolderExists(target) ? Swap(staged, target, retired) : Rename(staged, target));
  return SyncFolder(FolderName(target));
}

FolderReplacement::FolderReplacement(TemporaryFolder scratch, std::string target)
    : scratch_(std::move(scratch)), staged_(scratch_.Path("new")), target_(std::move(target)) {}

Result<FolderReplacement> FolderReplacement::Begin(std::string_view path) {
  const std::string target = TRY(RealPath(path));
  const FileInfo existing = TRY(Stat(target));
  if (!existing.IsFolder()) return Error(kErrFileNotFolder).Wrap("{}", path);

  FolderReplacement replacement(
      TRY(TemporaryFolder::Create(ScratchPrefix(target), FolderName(target))), target);
  TRY(MakeFolder(replacement.staged_));
  TRY(SetMode(replacement.staged_, existing.mode));
  return replacement;
}

Status FolderReplacement::Commit() {
  return MoveFolderInPlace(staged_, target_, scratch_.Path("old"));
}

Status FolderReplacement::RemoveLeftovers(std::string_view path) {
  const Result<std::string> target = RealPath(path);
  if (target.Is(kErrNotFound)) return {};  // Nothing has been replaced yet.
  const std::string folder = FolderName(TRY(target));
  const std::string prefix = ScratchPrefix(*target);

  Status outcome;
  for (const FolderEntry& entry : TRY(ListFolder(folder))) {
    std::string_view number = entry.name;
    if (!entry.IsFolder() || !ConsumePrefix(number, prefix) || number.empty() ||
        !IsAllDigits(number)) {
      continue;
    }
    if (Status removed = RemoveAllBelow(folder, entry.name); !removed && outcome) {
      outcome = std::move(removed);
    }
  }
  return outcome;
}

}  // namespace velmor
