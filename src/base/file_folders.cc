#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "base/file.h"
#include "base/path.h"
#include "base/random.h"
#include "base/system_call.h"
#include "base/text.h"

namespace velmor {
namespace {

constexpr mode_t kPrivateFolderMode = 0700;
constexpr int kTemporaryNameTries = 10000;

using Visitor = std::function<Result<WalkStep>(const FolderEntry&)>;

FileType TypeOf(const dirent& entry, int folder) {
  switch (entry.d_type) {
    case DT_REG:
      return FileType::kRegular;
    case DT_DIR:
      return FileType::kFolder;
    case DT_LNK:
      return FileType::kLink;
    case DT_UNKNOWN: {  // Some file systems do not tell while listing.
      struct stat status {};
      if (::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) < 0)
        return FileType::kOther;
      if (S_ISREG(status.st_mode)) return FileType::kRegular;
      if (S_ISDIR(status.st_mode)) return FileType::kFolder;
      return S_ISLNK(status.st_mode) ? FileType::kLink : FileType::kOther;
    }
    default:
      return FileType::kOther;
  }
}

// The entries of the folder open as `folder`, which `path` names, read through a descriptor of
// their own, in no order.
Result<std::vector<FolderEntry>> ListFolderAt(const Descriptor& folder, std::string_view path) {
  Descriptor copy(::fcntl(folder.Get(), F_DUPFD_CLOEXEC, 0));
  if (!copy) return PathError("open", path, errno);
  Handle<DIR, ::closedir> listing(::fdopendir(copy.Get()));
  if (!listing) return PathError("open", path, errno);
  copy.Release();  // The listing owns it now.

  std::vector<FolderEntry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) break;
    if (!IsPlainName(entry->d_name)) continue;
    entries.push_back({entry->d_name, JoinPath(path, entry->d_name), TypeOf(*entry, folder.Get())});
  }
  if (errno != 0) return PathError("readdir", path, errno);
  return entries;
}

// Walks the folder open as `folder`, which `path` names. Each folder is entered from its parent's
// descriptor and through no link, so one that is swapped for a link after it was listed leads the
// walk nowhere else: it ends the walk, as a folder that cannot be listed does.
Result<WalkStep> WalkAt(const Descriptor& folder, const std::string& path, const Visitor& visit) {
  std::vector<FolderEntry> entries = TRY(ListFolderAt(folder, path));
  std::ranges::sort(entries, {}, &FolderEntry::name);
  for (const FolderEntry& entry : entries) {
    WalkStep step = TRY(visit(entry));
    if (step == WalkStep::kContinue && entry.IsFolder()) {
      const int inner = RetryInterrupted([&] {
        return ::openat(folder.Get(), entry.name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      });
      // Removed since its folder was listed, as scratch folders come and go: it holds nothing.
      if (inner < 0 && errno == ENOENT) continue;
      if (inner < 0) return PathError("open", entry.path, errno);
      step = TRY(WalkAt(Descriptor(inner), entry.path, visit));
    }
    if (step == WalkStep::kStop) return step;
  }
  return WalkStep::kContinue;
}

// Removes what the folder open as `folder` holds, as much as it can, and gives the first failure.
// It goes from folder to folder by their descriptors, the way extraction makes them, so a tree
// deeper than a path can name is removed as well; `path` only names the folder in errors.
Status RemoveContentAt(const Descriptor& folder, const std::string& path,
                       const Context& context = {}) {
  const std::vector<FolderEntry> entries = TRY(ListFolderAt(folder, path));
  Status outcome;
  const auto failed = [&](const std::string& entry_path, int error_number) {
    if (outcome && error_number != ENOENT) outcome = PathError("remove", entry_path, error_number);
  };
  for (const FolderEntry& entry : entries) {
    TRY(context.Check());
    if (!entry.IsFolder()) {
      if (::unlinkat(folder.Get(), entry.name.c_str(), 0) < 0) failed(entry.path, errno);
      continue;
    }
    const int inner = RetryInterrupted([&] {
      return ::openat(folder.Get(), entry.name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (inner < 0) {
      failed(entry.path, errno);
      continue;
    }
    const Status emptied = RemoveContentAt(Descriptor(inner), entry.path, context);
    TRY(context.Check());
    if (outcome && !emptied) outcome = emptied;
    if (::unlinkat(folder.Get(), entry.name.c_str(), AT_REMOVEDIR) < 0) failed(entry.path, errno);
  }
  return outcome;
}

// `name` as a path below a folder: cleaned, and neither absolute nor climbing out.
Result<std::string> RelativeBelow(std::string_view name) {
  if (IsAbsolutePath(name)) return Error(kErrOutsideFolder).Wrap("{}", name);
  TRY(ConfinePathStrictly(".", name));
  return CleanPath(name);
}

// A folder's element met through O_NOFOLLOW: a link there is no way into the folder.
Error BelowError(std::string_view operation, std::string_view path, int error_number) {
  const Error error = PathError(operation, path, error_number);
  return error_number == ELOOP ? error.WithKind(kErrOutsideFolder) : error;
}

// Opens the folder `relative` below `root` element by element, each without following a link;
// with `make`, the missing ones are made with that mode.
Result<Descriptor> OpenFolderBelow(std::string_view root, std::string_view relative,
                                   std::optional<mode_t> make) {
  Descriptor folder(TRY(CallWithPath("open", root, [](const char* name) {
    return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  })));
  std::string walked = CleanPath(root);
  size_t start = 0;
  while (start < relative.size()) {
    const size_t end = std::min(relative.find('/', start), relative.size());
    const std::string element(relative.substr(start, end - start));
    start = end + 1;
    if (element.empty() || element == ".") continue;
    walked = JoinPath(walked, element);
    const auto open_next = [&] {
      return RetryInterrupted([&] {
        return ::openat(folder.Get(), element.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      });
    };
    int next = open_next();
    if (next < 0 && errno == ENOENT && make) {
      // Somebody else may make it meanwhile.
      if (::mkdirat(folder.Get(), element.c_str(), *make) < 0 && errno != EEXIST) {
        return PathError("mkdir", walked, errno);
      }
      next = open_next();
    }
    if (next < 0) {
      const int error_number = errno;
      // A link to a folder is no folder to O_NOFOLLOW, and reads as ENOTDIR.
      struct stat status {};
      const bool is_link =
          ::fstatat(folder.Get(), element.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode);
      if (is_link) return BelowError("open", walked, ELOOP);
      if (error_number == ENOTDIR) {
        return PathError("mkdir", walked, ENOTDIR).WithKind(kErrFileNotFolder);
      }
      return PathError("open", walked, error_number);
    }
    folder = Descriptor(next);
  }
  return folder;
}

}  // namespace

Result<File> File::OpenBelow(std::string_view root, std::string_view name, int flags, mode_t mode) {
  const std::string relative = TRY(RelativeBelow(name));
  const std::string path = JoinPath(root, relative);
  const Descriptor folder = TRY(OpenFolderBelow(root, FolderName(relative), std::nullopt));
  const std::string last = BaseName(relative);
  const int number = RetryInterrupted(
      [&] { return ::openat(folder.Get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode); });
  if (number < 0) return BelowError("open", path, errno);
  return File(Descriptor(number), path);
}

namespace {

Error NotRegularFile(std::string_view path) {
  return Errorf(kErrNotRegularFile, "open {}: not a regular file", path);
}

// Refuses a link, and anything but a regular file, at `last` in `folder` before it is opened:
// opening a device alone can act on it, and opening a pipe without O_NONBLOCK waits for its other
// end; a socket cannot be opened at all. A missing entry is refused unless `may_be_missing`.
Status CheckBeforeOpening(const Descriptor& folder, const std::string& last,
                          const std::string& path, bool may_be_missing) {
  struct stat status {};
  if (::fstatat(folder.Get(), last.c_str(), &status, AT_SYMLINK_NOFOLLOW) < 0) {
    if (may_be_missing && errno == ENOENT) return {};
    return PathError("open", path, errno);
  }
  if (S_ISLNK(status.st_mode)) return BelowError("open", path, ELOOP);
  if (!S_ISREG(status.st_mode)) return NotRegularFile(path);
  return {};
}

// The entry may have been replaced since it was looked at: the open descriptor decides.
Result<Descriptor> OpenRegularAt(const Descriptor& folder, const std::string& last,
                                 const std::string& path, int flags, mode_t mode) {
  const int number = RetryInterrupted([&] {
    return ::openat(folder.Get(), last.c_str(),
                    flags | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, mode);
  });
  if (number < 0) {
    if (errno == ENXIO) return NotRegularFile(path);  // A socket put in its place.
    return BelowError("open", path, errno);
  }
  Descriptor descriptor(number);
  struct stat status {};
  if (::fstat(descriptor.Get(), &status) < 0) return PathError("stat", path, errno);
  if (!S_ISREG(status.st_mode)) return NotRegularFile(path);
  return descriptor;
}

struct OpenedBelow {
  Descriptor descriptor;
  std::string path;
};

// Opens `name` below `root` with `flags` through no link, a regular file only; with O_CREAT in
// `flags` a missing one is made with `mode`.
Result<OpenedBelow> OpenRegularBelow(std::string_view root, std::string_view name, int flags,
                                     mode_t mode) {
  const std::string relative = TRY(RelativeBelow(name));
  std::string path = JoinPath(root, relative);
  const Descriptor folder = TRY(OpenFolderBelow(root, FolderName(relative), std::nullopt));
  const std::string last = BaseName(relative);
  TRY(CheckBeforeOpening(folder, last, path, (flags & O_CREAT) != 0));
  Descriptor descriptor = TRY(OpenRegularAt(folder, last, path, flags, mode));
  return OpenedBelow{std::move(descriptor), std::move(path)};
}

}  // namespace

Result<SharedFile> SharedFile::Open(std::string_view root, std::string_view name, uint64_t limit) {
  OpenedBelow opened = TRY(OpenRegularBelow(root, name, O_RDONLY, 0));
  File file(std::move(opened.descriptor), opened.path);
  const FileInfo info = TRY(file.Stat());
  if (info.size > limit) return Errorf(kErrTooLarge, "read {}: too large", file.Path());
  return SharedFile(std::move(file), info);
}

Result<File> SharedFile::Append(std::string_view root, std::string_view name, mode_t mode) {
  OpenedBelow opened = TRY(OpenRegularBelow(root, name, O_WRONLY | O_CREAT | O_APPEND, mode));
  return File(std::move(opened.descriptor), opened.path);
}

Result<size_t> SharedFile::Read(std::span<char> buffer) {
  if (remaining_ == 0) return 0;
  const size_t count = TRY(file_.Read(buffer.first(std::min<uint64_t>(buffer.size(), remaining_))));
  remaining_ -= count;
  return count;
}

Result<size_t> SharedFile::ReadAt(uint64_t offset, std::span<char> buffer) const {
  if (offset >= info_.size) return 0;
  return file_.ReadAt(offset, buffer.first(std::min<uint64_t>(buffer.size(), info_.size - offset)));
}

Result<std::string> ReadSharedFile(std::string_view root, std::string_view name, uint64_t limit) {
  SharedFile file = TRY(SharedFile::Open(root, name, limit));
  return ReadAll(file);
}

Result<FileReplacement> FileReplacement::BeginBelow(std::string_view root, std::string_view name,
                                                    mode_t mode) {
  const std::string relative = TRY(RelativeBelow(name));
  const std::string path = JoinPath(root, relative);
  Result<Descriptor> opened = OpenFolderBelow(root, FolderName(relative), std::nullopt);
  // Named by the target, as Begin() names it.
  if (!opened && !opened.Is(kErrOutsideFolder)) {
    return PathError("open", path, ErrorNumber(opened.error()));
  }
  Descriptor folder = TRY(std::move(opened));
  const std::string last = BaseName(relative);
  if (!IsPlainName(last)) return PathError("open", path, EINVAL);

  struct stat existing {};
  const bool exists = ::fstatat(folder.Get(), last.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISLNK(existing.st_mode)) return BelowError("open", path, ELOOP);
  if (exists && S_ISDIR(existing.st_mode)) return PathError("open", path, EISDIR);

  const std::string scratch = NewScratchName();
  const mode_t kept = exists ? existing.st_mode & 07777 : mode;
  Descriptor unnamed = OpenUnnamed(folder.Get(), ".", kept);
  const bool has_name = !unnamed;
  const int number = has_name ? RetryInterrupted([&] {
    return ::openat(folder.Get(), scratch.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kept);
  })
                              : unnamed.Release();
  if (number < 0) return PathError("open", path, errno);
  FileReplacement replacement(File(Descriptor(number), JoinPath(FolderName(path), scratch)), path,
                              std::move(folder));
  replacement.unnamed_ = !has_name;
  // The umask may have taken bits away.
  if (exists && ::fchmod(replacement.file_.GetDescriptor(), kept) < 0) {
    return PathError("chmod", path, errno);
  }
  TRY(replacement.file_.ChargeToDisk());
  return replacement;
}

Status MakeFoldersBelow(std::string_view root, std::string_view name, mode_t mode) {
  TRY(OpenFolderBelow(root, TRY(RelativeBelow(name)), mode));
  return {};
}

Status RemoveAll(std::string_view path) {
  // With a trailing "/" a link would be taken for the folder behind it.
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  if (!path.empty() && !IsPlainName(BaseName(path))) return PathError("remove", path, EINVAL);

  Status removed = Remove(path);
  if (!removed && StatLink(path).value_or(FileInfo{}).IsFolder()) {
    const Result<int> folder = CallWithPath("open", path, [](const char* name) {
      return ::open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    removed = folder ? RemoveContentAt(Descriptor(*folder), std::string(path)) : folder.error();
    if (removed) removed = Remove(path);
  }
  return removed.Is(kErrNotFound) ? Status() : removed;
}

namespace {

// The folder that holds `name` below `root`, opened through no link, and the name's last element.
struct EntryBelow {
  Descriptor folder;
  std::string last;
  std::string path;
};

Result<EntryBelow> OpenEntryBelow(std::string_view root, std::string_view name,
                                  std::string_view operation) {
  const std::string relative = TRY(RelativeBelow(name));
  std::string path = JoinPath(root, relative);
  std::string last = BaseName(relative);
  if (!IsPlainName(last)) return PathError(operation, path, EINVAL);
  Descriptor folder = TRY(OpenFolderBelow(root, FolderName(relative), std::nullopt));
  return EntryBelow{std::move(folder), std::move(last), std::move(path)};
}

}  // namespace

Status MakeFolderBelow(std::string_view root, std::string_view name, mode_t mode) {
  const EntryBelow entry = TRY(OpenEntryBelow(root, name, "mkdir"));
  if (::mkdirat(entry.folder.Get(), entry.last.c_str(), mode) < 0) {
    return PathError("mkdir", entry.path, errno);
  }
  return {};
}

Status RenameNoReplaceBelow(std::string_view root, std::string_view from, std::string_view to) {
  const EntryBelow source = TRY(OpenEntryBelow(root, from, "rename"));
  const EntryBelow target = TRY(OpenEntryBelow(root, to, "rename"));
  const std::string operation = fmt::format("rename {}", source.path);
  const char* const source_name = source.last.c_str();
  const char* const target_name = target.last.c_str();
  if (::renameat2(source.folder.Get(), source_name, target.folder.Get(), target_name,
                  RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL) return PathError(operation, target.path, errno);
  // A file system that cannot rename so: a link is refused as well when the name is taken.
  if (::linkat(source.folder.Get(), source_name, target.folder.Get(), target_name, 0) < 0) {
    return PathError(operation, target.path, errno);
  }
  if (::unlinkat(source.folder.Get(), source_name, 0) < 0)
    return PathError("remove", source.path, errno);
  return {};
}

Status RemoveAllBelow(std::string_view root, std::string_view name) {
  return RemoveAllBelow(root, name, Context());
}

Status RemoveAllBelow(std::string_view root, std::string_view name, const Context& context) {
  const std::string relative = TRY(RelativeBelow(name));
  const std::string path = JoinPath(root, relative);
  const std::string last = BaseName(relative);
  if (!IsPlainName(last)) return PathError("remove", path, EINVAL);
  Result<Descriptor> parent = OpenFolderBelow(root, FolderName(relative), std::nullopt);
  if (!parent) return parent.Is(kErrNotFound) ? Status() : parent.error();

  if (::unlinkat(parent->Get(), last.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR) return PathError("remove", path, errno);
  const int folder = RetryInterrupted([&] {
    return ::openat(parent->Get(), last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  });
  if (folder < 0) return errno == ENOENT ? Status() : BelowError("remove", path, errno);
  TRY(RemoveContentAt(Descriptor(folder), path, context));
  if (::unlinkat(parent->Get(), last.c_str(), AT_REMOVEDIR) < 0 && errno != ENOENT) {
    return PathError("remove", path, errno);
  }
  return {};
}

Status MakeFolder(std::string_view path, mode_t mode) {
  TRY(CallWithPath("mkdir", path, [&](const char* name) { return ::mkdir(name, mode); }));
  return {};
}

Status MakeFolders(std::string_view path, mode_t mode) {
  if (const Result<FileInfo> info = Stat(path)) {
    if (info->IsFolder()) return {};
    return PathError("mkdir", path, ENOTDIR).WithKind(kErrFileNotFolder);
  }

  const std::string parent = FolderName(CleanPath(path));
  if (parent != "." && parent != "/") TRY(MakeFolders(parent, mode));

  // Somebody else may have made it meanwhile.
  const Status made = MakeFolder(path, mode);
  return made || FolderExists(path) ? Status() : made;
}

Status SyncFolder(std::string_view path) {
  return TRY(File::OpenWith(path, O_RDONLY | O_DIRECTORY)).Sync();
}

Result<std::vector<FolderEntry>> ListFolder(std::string_view path) {
  const Descriptor folder(TRY(CallWithPath("open", path, [](const char* name) {
    return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  })));
  std::vector<FolderEntry> entries = TRY(ListFolderAt(folder, path));
  std::ranges::sort(entries, {}, &FolderEntry::name);
  return entries;
}

Status WalkFolder(std::string_view root, const Visitor& visit) {
  const Descriptor folder(TRY(CallWithPath("open", root, [](const char* name) {
    return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  })));
  TRY(WalkAt(folder, std::string(root), visit));
  return {};
}

namespace {

// Each folder is opened from its parent's descriptor, without following a link, so that a folder
// swapped for a link once its parent has been listed is passed over rather than entered.
void ListFilesAt(const Descriptor& folder, const std::string& path,
                 std::vector<std::string>& paths) {
  Result<std::vector<FolderEntry>> entries = ListFolderAt(folder, path);
  if (!entries) return;
  std::ranges::sort(*entries, {}, &FolderEntry::name);
  for (FolderEntry& entry : *entries) {
    if (!entry.IsFolder()) {
      paths.push_back(std::move(entry.path));
      continue;
    }
    const int inner = RetryInterrupted([&] {
      return ::openat(folder.Get(), entry.name.c_str(),
                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    if (inner >= 0) ListFilesAt(Descriptor(inner), entry.path, paths);
  }
}

}  // namespace

std::vector<std::string> ListFilesBelow(std::string_view root) {
  const int folder = RetryInterrupted(
      [&] { return ::open(std::string(root).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (folder < 0) return {};
  std::vector<std::string> paths;
  ListFilesAt(Descriptor(folder), std::string(root), paths);
  return paths;
}

std::string SystemTemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

Result<TemporaryFolder> TemporaryFolder::Create(std::string_view prefix, std::string_view parent) {
  if (prefix.find('*') != std::string_view::npos) {
    return Errorf("check {}: prefix contains asterisk", prefix);
  }
  if (prefix.find('/') != std::string_view::npos) {
    return Errorf("check {}: prefix contains path separator", prefix);
  }

  const std::string folder = parent.empty() ? SystemTemporaryFolder() : std::string(parent);
  for (int attempt = 1;; ++attempt) {
    const auto number = static_cast<uint32_t>(RandomNumber());
    std::string path = JoinPath(folder, fmt::format("{}{}", prefix, number));
    const Status made = MakeFolder(path, kPrivateFolderMode);
    if (made) return TemporaryFolder(std::move(path));
    if (!made.Is(kErrExists) || attempt == kTemporaryNameTries) return made.error();
  }
}

Result<TemporaryFolder> TemporaryFolder::CreateHeld(std::string_view prefix,
                                                    std::string_view parent) {
  for (int attempt = 1;; ++attempt) {
    TemporaryFolder folder = TRY(Create(prefix, parent));
    // A sweep of another process may take the folder between its making and its lock: before it
    // is opened, or once it is open and before the lock is had.
    folder.hold_ = Descriptor(RetryInterrupted([&] {
      return open(folder.path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (folder.hold_) {
      if (RetryInterrupted([&] { return flock(folder.hold_.Get(), LOCK_EX); }) < 0) {
        return PathError("lock", folder.path_, errno);
      }
      struct stat status {};
      if (fstat(folder.hold_.Get(), &status) < 0) return PathError("stat", folder.path_, errno);
      if (status.st_nlink > 0) return folder;
    } else if (errno != ENOENT) {
      return PathError("open", folder.path_, errno);
    }
    folder.Release();
    if (attempt == kTemporaryNameTries) return PathError("lock", folder.path_, ENOENT);
  }
}

Status TemporaryFolder::RemoveAbandoned(std::string_view prefix, std::string_view parent) {
  const std::string folder = parent.empty() ? SystemTemporaryFolder() : std::string(parent);
  Status outcome;
  const auto keep_first = [&outcome](Status status) {
    if (!status && outcome) outcome = std::move(status);
  };
  for (const FolderEntry& entry : TRY(ListFolder(folder))) {
    std::string_view number = entry.name;
    if (!entry.IsFolder() || !ConsumePrefix(number, prefix) || number.empty() ||
        !IsAllDigits(number)) {
      continue;
    }
    const Descriptor held(RetryInterrupted(
        [&] { return open(entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }));
    if (!held) {
      // Another user's folder, or one that its owner has just removed.
      if (errno != EACCES && errno != ENOENT) keep_first(PathError("open", entry.path, errno));
      continue;
    }
    struct stat status {};
    if (fstat(held.Get(), &status) < 0) {
      keep_first(PathError("stat", entry.path, errno));
      continue;
    }
    if (status.st_uid != geteuid()) continue;
    if (RetryInterrupted([&] { return flock(held.Get(), LOCK_EX | LOCK_NB); }) < 0) {
      if (errno != EWOULDBLOCK) keep_first(PathError("lock", entry.path, errno));
      continue;  // In use.
    }
    keep_first(RemoveAllBelow(folder, entry.name));
  }
  return outcome;
}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  const TemporaryFolder previous(std::move(*this));
  path_ = other.Release();
  hold_ = std::move(other.hold_);
  return *this;
}

TemporaryFolder::~TemporaryFolder() {
  if (!path_.empty()) RemoveAll(path_).Ignore();  // What is left over is only scratch.
}

std::string TemporaryFolder::Path(std::string_view name) const { return ConfinePath(path_, name); }

Result<HeldFolder> HeldFolder::OpenBelow(std::string_view root, std::string_view name,
                                         std::optional<mode_t> make) {
  return HeldFolder(TRY(OpenFolderBelow(root, TRY(RelativeBelow(name)), make)));
}

HeldFolder::HeldFolder(Descriptor folder)
    : folder_(std::move(folder)), path_(fmt::format("/proc/self/fd/{}", folder_.Get())) {}

std::string HeldFolder::Path(std::string_view name) const { return JoinPath(path_, name); }

}  // namespace velmor
