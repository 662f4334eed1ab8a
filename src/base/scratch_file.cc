#include "base/scratch_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "base/path.h"
#include "base/random.h"
#include "base/system_call.h"
#include "base/text.h"

namespace velmor {
namespace {

// Another writer may have taken a name; a few tries find a free one.
constexpr int kNameAttempts = 10;
constexpr uint64_t kNameRange = 10'000'000'000;

std::string ScratchName(std::string_view pattern) {
  const std::string random = std::to_string(RandomNumber() % kNameRange);
  const size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return std::string(pattern) + random;
  return std::string(pattern.substr(0, star)) + random + std::string(pattern.substr(star + 1));
}

// Whether `name` is one that ScratchName() gives for `pattern`.
bool IsScratchName(std::string_view name, std::string_view pattern) {
  const size_t star = pattern.rfind('*');
  const std::string_view before = pattern.substr(0, star);
  const std::string_view after = star == std::string_view::npos ? "" : pattern.substr(star + 1);
  if (!ConsumePrefix(name, before) || !name.ends_with(after)) return false;
  name.remove_suffix(after.size());
  return !name.empty() && IsAllDigits(name);
}

// Opens `path` for its lock alone; -1 with errno set where that fails.
int OpenForLock(const std::string& path) {
  return RetryInterrupted(
      [&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
}

}  // namespace

Result<ScratchFile> ScratchFile::Create(std::string_view folder, std::string_view pattern,
                                        mode_t mode) {
  for (int attempt = 1;; ++attempt) {
    Result<File> created = Error(kErrExists);
    for (int name = 0; name < kNameAttempts && created.Is(kErrExists); ++name) {
      created =
          File::OpenWith(JoinPath(folder, ScratchName(pattern)), O_RDWR | O_CREAT | O_EXCL, mode);
    }
    if (!created) return created.error();
    std::string path = created->Path();
    Descriptor hold(OpenForLock(path));
    if (!hold) return PathError("open", path, errno);
    if (RetryInterrupted([&] { return ::flock(hold.Get(), LOCK_EX); }) < 0) {
      return PathError("lock", path, errno);
    }
    // Another process's sweep may have taken the file between its making and its lock.
    struct stat status {};
    if (::fstat(hold.Get(), &status) < 0) return PathError("stat", path, errno);
    if (status.st_nlink == 0) {
      if (attempt == kNameAttempts) return PathError("lock", path, ENOENT);
      continue;
    }
    ScratchFile scratch(std::move(*created), std::move(path), std::move(hold));
    TRY(scratch.Get().ChargeToDisk());
    return scratch;
  }
}

Status ScratchFile::RemoveAbandoned(std::string_view folder, std::string_view pattern) {
  Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (entries.Is(kErrNotFound)) return {};
  Status outcome;
  const auto keep_first = [&outcome](Status status) {
    if (!status && outcome) outcome = std::move(status);
  };
  for (const FolderEntry& entry : TRY(std::move(entries))) {
    if (!IsScratchName(entry.name, pattern)) continue;
    const Descriptor held(OpenForLock(entry.path));
    if (!held) {
      // Removed by its owner meanwhile, a link, or another user's.
      if (errno != ENOENT && errno != ELOOP && errno != EACCES) {
        keep_first(PathError("open", entry.path, errno));
      }
      continue;
    }
    struct stat opened {};
    if (::fstat(held.Get(), &opened) < 0) {
      keep_first(PathError("stat", entry.path, errno));
      continue;
    }
    if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) continue;
    if (RetryInterrupted([&] { return ::flock(held.Get(), LOCK_EX | LOCK_NB); }) < 0) {
      if (errno != EWOULDBLOCK) keep_first(PathError("lock", entry.path, errno));
      continue;  // In use.
    }
    // Only the file that was locked goes, not one put at its name since.
    struct stat named {};
    if (::lstat(entry.path.c_str(), &named) < 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
      continue;
    }
    keep_first(Remove(entry.path));
  }
  return outcome;
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : file_(std::move(other.file_)),
      path_(std::exchange(other.path_, {})),
      hold_(std::move(other.hold_)) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) Remove(path_).Ignore();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
    hold_ = std::move(other.hold_);
  }
  return *this;
}

ScratchFile::~ScratchFile() {
  // Nobody waits for the removal of what is thrown away.
  if (!path_.empty()) Remove(path_).Ignore();
}

// What is renamed into place must be there after a power cut: the bytes reach the disk before the
// name does, and the name before the rename counts as done.
Status ScratchFile::RenameTo(std::string_view target) {
  TRY(CloseAndSync());
  TRY(Rename(path_, target));
  path_.clear();
  hold_.Reset();
  return SyncFolder(FolderName(target));
}

Status ScratchFile::RenameToNew(std::string_view target) {
  TRY(CloseAndSync());
  TRY(RenameNoReplace(path_, target));
  path_.clear();
  hold_.Reset();
  return SyncFolder(FolderName(target));
}

Status ScratchFile::CloseAndSync() {
  if (file_) TRY(file_->Close());
  // The file may have been closed already, or written through another handle as well.
  File written = TRY(File::Open(path_));
  return written.Sync();
}

Result<std::string> ScratchFile::Release() {
  if (file_) TRY(file_->Close());
  hold_.Reset();
  return std::exchange(path_, {});
}

}  // namespace velmor
