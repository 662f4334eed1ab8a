#include "base/scratch_file.h"

#include <fcntl.h>

#include <utility>

#include "base/path.h"
#include "base/random.h"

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

}  // namespace

Result<ScratchFile> ScratchFile::Create(std::string_view folder, std::string_view pattern,
                                        mode_t mode) {
  Result<File> created = Error(kErrExists);
  for (int attempt = 0; attempt < kNameAttempts && created.Is(kErrExists); ++attempt) {
    created =
        File::OpenWith(JoinPath(folder, ScratchName(pattern)), O_RDWR | O_CREAT | O_EXCL, mode);
  }
  if (!created) return created.error();
  std::string path = created->Path();
  ScratchFile scratch(std::move(*created), std::move(path));
  TRY(scratch.Get().ChargeToDisk());
  return scratch;
}

ScratchFile::ScratchFile(ScratchFile&& other) noexcept
    : file_(std::move(other.file_)), path_(std::exchange(other.path_, {})) {}

ScratchFile& ScratchFile::operator=(ScratchFile&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) Remove(path_).Ignore();
    file_ = std::move(other.file_);
    path_ = std::exchange(other.path_, {});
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
  return SyncFolder(FolderName(target));
}

Status ScratchFile::RenameToNew(std::string_view target) {
  TRY(CloseAndSync());
  TRY(RenameNoReplace(path_, target));
  path_.clear();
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
  return std::exchange(path_, {});
}

}  // namespace velmor
