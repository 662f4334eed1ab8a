/*
 * Wraps the system's file calls so that failures come back as results that name the operation and
 * the path. Calls that take a path go through CallWithPath(), while those on an open file hand
 * their outcome to File::Check(). Whole-file reads pass through ReadOpenFile(), which applies the
 * size limit. Replacements run from Begin() over Write() to one of the commits: the content goes
 * to a scratch file, is synced, and is then renamed onto the target. A replacement that is dropped
 * before that cleans up after itself in its destructor.
 */
#include "base/file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "base/duration.h"
#include "base/path.h"
#include "base/random.h"
#include "base/system_call.h"

namespace velmor {
namespace {

// Cuts the file type off st_mode and keeps the setuid, setgid and sticky bits: 0100644, a regular
// file, becomes 0644.
constexpr mode_t kPermissionBits = 07777;
// The umask still applies: with 022, a copy that is newly made gets 0644, whatever the mode of its
// source.
constexpr mode_t kCopyMode = 0666;

// A link shows as kLink where lstat(2) described it, as in StatLink(); stat(2) describes what the
// link leads to.
FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kFolder;
  return S_ISLNK(mode) ? FileType::kLink : FileType::kOther;
}

FileInfo Describe(const struct stat& status) {
  // The nanoseconds count forward even before 1970: -1 second and 250,000,000 nanoseconds is 0.75
  // seconds before the epoch.
  const Duration modified =
      std::chrono::seconds(status.st_mtim.tv_sec) + Duration(status.st_mtim.tv_nsec);
  return {.type = TypeOf(status.st_mode),
          .size = static_cast<uint64_t>(status.st_size),
          .mode = status.st_mode & kPermissionBits,
          .modified = std::chrono::system_clock::time_point(modified),
          .modified_seconds = status.st_mtim.tv_sec,
          .modified_nanoseconds = status.st_mtim.tv_nsec,
          .device = static_cast<uint64_t>(status.st_dev),
          .inode = static_cast<uint64_t>(status.st_ino)};
}

// The name says nothing of the target, whose own name may already be as long as a name can be.
std::string ScratchName(uint64_t number) { return fmt::format(".{:016x}.tmp", number); }

// The scratch file lies in the folder given, so that a later rename stays within one file system.
// Those who create it by this name pass O_EXCL, so a number that is already in use fails instead
// of opening another's file.
std::string ScratchPath(std::string_view folder) {
  return JoinPath(folder, ScratchName(RandomNumber()));
}

// Two names are one file when device and inode both agree, since inode numbers repeat across file
// systems. If either file cannot be examined, the answer is false.
bool IsSameFile(const File& first, const File& second) {
  struct stat one {};
  struct stat other {};
  return ::fstat(first.GetDescriptor(), &one) == 0 &&
         ::fstat(second.GetDescriptor(), &other) == 0 && one.st_dev == other.st_dev &&
         one.st_ino == other.st_ino;
}

// Checks the limit twice: with a limit of 10, a file that shows 11 bytes is refused before any
// read, while one that shows 0 and then yields 11 is stopped by ReadAll(). Both give the same
// error, which names the path.
Result<std::string> ReadOpenFile(File& file, const FileInfo& info, size_t limit) {
  const auto too_large = [&] { return Errorf(kErrTooLarge, "read {}: too large", file.Path()); };
  // A file of the kernel's shows the size 0, and one can grow while it is read.
  if (info.size > limit) return too_large();
  // Only a regular file's size foretells what a read will give, so 0 is passed for everything
  // else.
  Result<std::string> content = ReadAll(file, limit, info.IsRegular() ? info.size : 0);
  if (content.Is(kErrTooLarge)) return too_large();
  return content;
}

}  // namespace

Result<File> File::Open(std::string_view path) { return OpenWith(path, O_RDONLY); }

Result<File> File::Create(std::string_view path, mode_t mode) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

// O_APPEND puts each write at the end that the file has at that moment, wherever the position
// stands.
Result<File> File::Append(std::string_view path, mode_t mode) {
  return OpenWith(path, O_WRONLY | O_CREAT | O_APPEND, mode);
}

namespace {

// Opens for writing with O_NONBLOCK, which makes a pipe without a reader fail with ENXIO, and then
// takes the flag off, so that the writes wait as usual.
Result<File> OpenForWritingWith(std::string_view path, int flags, mode_t mode) {
  File file = TRY(File::OpenWith(path, O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | flags, mode));
  // F_SETFL sets all the changeable flags at once, so they are read first and written back without
  // O_NONBLOCK; otherwise O_APPEND would be lost.
  const int status = ::fcntl(file.GetDescriptor(), F_GETFL);
  if (status < 0 || ::fcntl(file.GetDescriptor(), F_SETFL, status & ~O_NONBLOCK) < 0) {
    return PathError("fcntl", path, errno);
  }
  return file;
}

}  // namespace

Result<File> File::CreateWithoutWaiting(std::string_view path, bool append, mode_t mode) {
  return OpenForWritingWith(path, append ? O_APPEND : O_TRUNC, mode);
}

Result<File> File::OpenForWritingWithoutWaiting(std::string_view path, mode_t mode) {
  return OpenForWritingWith(path, 0, mode);
}

// O_CLOEXEC is given to open(2) itself: set by a later call, it would leave a gap in which another
// thread could start a child that inherits the file. The mode counts only when the flags let the
// file be created.
Result<File> File::OpenWith(std::string_view path, int flags, mode_t mode) {
  const int number = TRY(CallWithPath(
      "open", path, [&](const char* name) { return ::open(name, flags | O_CLOEXEC, mode); }));
  return File(Descriptor(number), path);
}

Result<File> File::CreateAnonymous() {
  File file = TRY(
      OpenWith(ScratchPath(SystemTemporaryFolder()), O_RDWR | O_CREAT | O_EXCL, kPrivateFileMode));
  // The system keeps the content until the last descriptor closes. Path() goes on giving the
  // removed name, which then serves for messages only.
  TRY(Remove(file.Path()));
  TRY(file.ChargeToDisk());
  return file;
}

// Reads errno, so it must come right after the system call, with nothing between that could change
// it.
Status File::Check(std::string_view operation, int64_t outcome) const {
  if (outcome < 0) return PathError(operation, path_, errno);
  return {};
}

// May give fewer bytes than the buffer holds; 0 for a buffer that is not empty means the end.
Result<size_t> File::Read(std::span<char> buffer) {
  const ssize_t count =
      RetryInterrupted([&] { return ::read(descriptor_.Get(), buffer.data(), buffer.size()); });
  TRY(Check("read", count));
  return static_cast<size_t>(count);
}

Result<size_t> File::ReadAt(uint64_t offset, std::span<char> buffer) const {
  const ssize_t count = RetryInterrupted([&] {
    return ::pread(descriptor_.Get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
  });
  TRY(Check("read", count));
  return static_cast<size_t>(count);
}

Status File::ChargeToDisk(uint64_t expected) {
  // A second call extends the charge instead of starting another. FileReplacement relies on this:
  // Begin() charges the file with nothing reserved, and a later Reserve() arrives here.
  if (charge_) return charge_->Reserve(expected);
  charge_ = TRY(DiskCharge::Begin(descriptor_.Get(), path_, expected));
  return {};
}

Status File::ReserveAhead(uint64_t bytes) {
  if (!charge_) return {};
  return charge_->ReserveAhead(bytes);
}

Status File::Write(std::string_view data) {
  // The whole length is charged once, before the loop, so a refusal writes nothing and a write in
  // several parts is not counted twice.
  if (charge_) TRY(charge_->Add(data.size()));
  while (!data.empty()) {
    const ssize_t count =
        RetryInterrupted([&] { return ::write(descriptor_.Get(), data.data(), data.size()); });
    TRY(Check("write", count));
    // write(2) may take only a part: of 10 bytes it takes 6, say, and the next round offers the
    // other 4. If that round fails, the first 6 stay in the file.
    data.remove_prefix(count);
  }
  return {};
}

Status File::AppendWhole(std::string_view data) {
  // The size must be taken before the write, as it is the point to cut back to: a file of 100
  // bytes that took 30 of 50 before failing returns to 100. A second writer's records added
  // meanwhile would be cut off too, hence the rule of one writer.
  const uint64_t end = TRY(Stat()).size;
  const Status written = Write(data);
  // Cutting takes no room, even on a full disk.
  if (!written) Truncate(end).Ignore();
  return written;
}

Status File::Write(std::string_view data, const Context& context) {
  if (charge_) TRY(charge_->Add(data.size()));
  // Without waiting for the while of one write, and as before for the writes of others.
  const int descriptor = descriptor_.Get();
  // These flags belong to the open file description, which duplicated descriptors and child
  // processes share, so the change is seen beyond this object until it is undone below.
  const int flags = ::fcntl(descriptor, F_GETFL);
  TRY(Check("fcntl", flags));
  TRY(Check("fcntl", ::fcntl(descriptor, F_SETFL, flags | O_NONBLOCK)));
  Status written;
  while (written && !data.empty()) {
    const ssize_t count =
        RetryInterrupted([&] { return ::write(descriptor, data.data(), data.size()); });
    // The pipe or device is full: wait until it takes more, then try again with the same data. If
    // the context ends first, its error lands in `written` and ends the loop.
    if (count < 0 && errno == EAGAIN) {
      written = context.WaitForDescriptor(descriptor, POLLOUT);
    } else if (written = Check("write", count); written) {
      data.remove_prefix(count);
    }
  }
  // Reached after a failed write as well, because the loop keeps its error in `written` instead of
  // returning it. Returning from inside the loop would leave the descriptor non-blocking.
  TRY(Check("fcntl", ::fcntl(descriptor, F_SETFL, flags)));
  return written;
}

Status File::Seek(uint64_t offset) {
  return Check("seek", ::lseek(descriptor_.Get(), static_cast<off_t>(offset), SEEK_SET));
}

// The position stays where it was: after a cut below it, a write without O_APPEND or a Seek()
// leaves a gap of zeros.
Status File::Truncate(uint64_t size) {
  return Check("truncate", ::ftruncate(descriptor_.Get(), static_cast<off_t>(size)));
}

Result<FileInfo> File::Stat() const {
  struct stat status {};
  TRY(Check("stat", ::fstat(descriptor_.Get(), &status)));
  return Describe(status);
}

Status File::Sync() { return Check("sync", ::fsync(descriptor_.Get())); }

Status File::Close() {
  if (!descriptor_) return {};
  // The descriptor is given up before the outcome is known, so the destructor cannot close the
  // same number again after another thread has been given it. For the same reason an interrupted
  // close is not retried: Linux has freed the number by then.
  return Check("close", ::close(descriptor_.Release()));
}

Result<FileReplacement> FileReplacement::Begin(std::string_view path, mode_t mode) {
  // Any failure here counts as no existing file, and `mode` applies. A link that leads nowhere is
  // such a case: the target stays `path`, and the commit replaces the link itself.
  Result<FileInfo> existing = Stat(path);
  if (existing && existing->IsFolder()) return PathError("open", path, EISDIR);
  std::string target(path);
  // rename(2) replaces a link and not what it leads to, so the target becomes the real path, and
  // the scratch file goes into that path's folder.
  if (existing) {
    Result<std::string> real = RealPath(path);
    // A file removed since is made anew, as if it had not been there.
    if (real) {
      target = *std::move(real);
    } else if (real.Is(kErrNotFound)) {
      existing = real.error();
    } else {
      return real.error();
    }
  }

  const std::string folder = FolderName(target);
  if (Descriptor unnamed = OpenUnnamed(AT_FDCWD, folder.empty() ? "." : folder.c_str(),
                                       existing ? existing->mode : mode)) {
    // The path is only reserved here: no entry of that name exists until Name() makes it during
    // the commit.
    FileReplacement replacement(File(std::move(unnamed), ScratchPath(folder)), std::move(target));
    replacement.unnamed_ = true;
    // The umask may have taken bits away.
    if (existing && ::fchmod(replacement.file_.GetDescriptor(), existing->mode) < 0) {
      return PathError("chmod", path, errno);
    }
    TRY(replacement.file_.ChargeToDisk());
    return replacement;
  }

  Result<File> file = File::OpenWith(ScratchPath(folder), O_WRONLY | O_CREAT | O_EXCL,
                                     existing ? existing->mode : mode);
  // The caller never heard of the scratch name, so only the error number is kept and reported for
  // the path asked for.
  if (!file) return PathError("open", path, ErrorNumber(file.error()));

  // From here the object owns the scratch file: if a step below fails, its destructor removes it.
  FileReplacement replacement(std::move(*file), std::move(target));
  if (existing) TRY(SetMode(replacement.file_.Path(), existing->mode));
  TRY(replacement.file_.ChargeToDisk());
  return replacement;
}

// Goes by length, first character and ending: a dot, 16 characters and ".tmp" make 21.
// ".00000000000000ff.tmp" fits and "notes.tmp" does not; the 16 in the middle are not looked at.
bool FileReplacement::IsScratchName(std::string_view name) {
  return name.size() == ScratchName(0).size() && name.starts_with('.') && name.ends_with(".tmp");
}

std::string FileReplacement::NewScratchName() { return ScratchName(RandomNumber()); }

Descriptor FileReplacement::OpenUnnamed(int folder, const char* path, mode_t mode) {
  // The name is given through the process's own view of its descriptors.
  static const bool can_name = ::access("/proc/self/fd", X_OK) == 0;
  // Without that view the finished content could never be given a name, so Begin() gets an empty
  // descriptor and uses a named scratch file from the start.
  if (!can_name) return {};
  // Whatever fails here fails again, with its own cause, for a file with a name.
  return Descriptor(RetryInterrupted(
      [&] { return ::openat(folder, path, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); }));
}

Status FileReplacement::Name() {
  const std::string own = fmt::format("/proc/self/fd/{}", file_.GetDescriptor());
  const int folder = folder_ ? folder_.Get() : AT_FDCWD;
  const std::string name = folder_ ? BaseName(file_.Path()) : file_.Path();
  // AT_SYMLINK_FOLLOW makes the link to the open file and not to the entry in /proc. linkat(2)
  // replaces nothing, so a scratch name that is taken fails.
  if (::linkat(AT_FDCWD, own.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) < 0) {
    return PathError("link", file_.Path(), errno);
  }
  // The file now has an entry, which the destructor must remove if the rename does not follow.
  unnamed_ = false;
  return {};
}

FileReplacement::FileReplacement(File file, std::string target)
    : file_(std::move(file)), target_(std::move(target)) {}

FileReplacement::FileReplacement(File file, std::string target, Descriptor folder)
    : file_(std::move(file)), target_(std::move(target)), folder_(std::move(folder)) {}

// Takes `pending_` away from the other object, whose destructor would otherwise remove the scratch
// file that this one still needs.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      pending_(std::exchange(other.pending_, false)),
      unnamed_(other.unnamed_) {}

FileReplacement::~FileReplacement() {
  // A file without a name goes with its descriptor.
  if (!pending_ || unnamed_) return;
  // A leftover is harmless: nothing reads it.
  if (folder_) {
    ::unlinkat(folder_.Get(), BaseName(file_.Path()).c_str(), 0);
  } else {
    Remove(file_.Path()).Ignore();
  }
}

// An error of the folder's sync comes after the rename: readers see the new content already, and
// only its surviving a power cut is in doubt.
Status FileReplacement::Commit() {
  TRY(CommitWithoutFolderSync());
  return SyncTargetFolder();
}

Status FileReplacement::CommitWithoutFolderSync() { return PutInPlace(true); }

Status FileReplacement::CommitNew() {
  TRY(PutInPlace(false));
  return SyncTargetFolder();
}

// The order matters. The content is synced before the rename, or a power cut could leave the
// target's name on an incomplete file; Name() needs the descriptor still open; and Close() may
// report a late failure while the old target is untouched. An early return leaves `pending_` set,
// so the scratch file is cleaned up.
Status FileReplacement::PutInPlace(bool replace) {
  TRY(file_.Sync());
  if (unnamed_) TRY(Name());
  TRY(file_.Close());
  if (!folder_) {
    TRY(replace ? Rename(file_.Path(), target_) : RenameNoReplace(file_.Path(), target_));
    pending_ = false;
    return {};
  }

  // With `folder_` open, only the last elements are used, looked up through its descriptor, so a
  // folder that is moved or replaced by name does not divert the rename.
  const std::string scratch = BaseName(file_.Path());
  const std::string name = BaseName(target_);
  const auto failed = [&] {
    return PathError(fmt::format("rename {}", file_.Path()), target_, errno);
  };
  if (replace) {
    if (::renameat(folder_.Get(), scratch.c_str(), folder_.Get(), name.c_str()) < 0) {
      return failed();
    }
  } else if (::renameat2(folder_.Get(), scratch.c_str(), folder_.Get(), name.c_str(),
                         RENAME_NOREPLACE) < 0) {
    // A name that is taken gives EEXIST and ends here.
    if (errno != EINVAL) return failed();
    // A file system that cannot rename so: a link is refused as well when the name is taken.
    if (::linkat(folder_.Get(), scratch.c_str(), folder_.Get(), name.c_str(), 0) < 0) {
      return failed();
    }
    ::unlinkat(folder_.Get(), scratch.c_str(), 0);
  }
  pending_ = false;
  return {};
}

Status FileReplacement::SyncTargetFolder() {
  if (!folder_) return SyncFolder(FolderName(target_));
  if (::fsync(folder_.Get()) < 0) return PathError("sync", FolderName(target_), errno);
  return {};
}

Result<std::string> ReadFile(std::string_view path) {
  return ReadRegularFile(path, std::numeric_limits<size_t>::max());
}

Result<std::string> ReadFile(std::string_view path, size_t limit) {
  return ReadRegularFile(path, limit);
}

Result<File> OpenRegularFile(std::string_view path) {
  const auto not_regular = [&] {
    return Errorf(kErrNotRegularFile, "open {}: not a regular file", path);
  };
  // Opening a device alone can act on it, so the name is looked at first; what is opened may have
  // been put in its place since, so the open descriptor decides, and the open never waits for a
  // writer when that is a pipe.
  // The reader asked to open it, and is told so whatever fails.
  struct stat status {};
  TRY(CallWithPath("open", path, [&](const char* name) { return ::stat(name, &status); }));
  if (!Describe(status).IsRegular()) return not_regular();
  // O_NONBLOCK can stay on, since reads of a regular file take no notice of it.
  File file = TRY(File::OpenWith(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!TRY(file.Stat()).IsRegular()) return not_regular();
  return file;
}

Result<std::string> ReadRegularFile(std::string_view path, size_t limit) {
  File file = TRY(OpenRegularFile(path));
  return ReadOpenFile(file, TRY(file.Stat()), limit);
}

Result<std::string> ReadStream(std::string_view path, size_t limit) {
  File file = TRY(File::Open(path));
  return ReadOpenFile(file, TRY(file.Stat()), limit);
}

Status ReplaceFile(std::string_view path, std::string_view content, mode_t mode) {
  FileReplacement replacement = TRY(FileReplacement::Begin(path, mode));
  // On failure the replacement is destroyed uncommitted, and the old file stays as it was.
  TRY(replacement.Write(content));
  return replacement.Commit();
}

Status WriteFile(std::string_view path, std::string_view content, mode_t mode) {
  File file = TRY(File::Create(path, mode));
  TRY(file.Write(content));
  // Closed by hand because a late write failure shows here, and a destructor could not return it.
  return file.Close();
}

Status WriteChargedFile(std::string_view path, std::string_view content, mode_t mode) {
  File file = TRY(File::Create(path, mode));
  // Each step runs only if the one before succeeded, so `written` keeps the first failure.
  // Create() has already emptied an older file by now, so a refusal for lack of room removes that
  // file too.
  Status written = file.ChargeToDisk(content.size());
  if (written) written = file.Write(content);
  if (written) written = file.Close();
  if (!written) Remove(path).Ignore();  // The outcome is that of the write.
  return written;
}

Status CopyFile(std::string_view from, std::string_view to) {
  File source = TRY(File::Open(from));
  // Opened without O_TRUNC, because `to` may lead to the source under another name; it is emptied
  // only after that has been ruled out.
  File target = TRY(File::OpenWith(to, O_WRONLY | O_CREAT, kCopyMode));
  if (IsSameFile(source, target)) return {};  // Emptying the target would lose the content.

  // A pipe or a device cannot be truncated, and the attempt would fail the copy.
  if (TRY(target.Stat()).IsRegular()) TRY(target.Truncate(0));
  TRY(Copy(target, source));
  return target.Close();
}

Result<FileInfo> Stat(std::string_view path) {
  struct stat status {};
  TRY(CallWithPath("stat", path, [&](const char* name) { return ::stat(name, &status); }));
  return Describe(status);
}

Result<uint64_t> FreeSpace(std::string_view path) {
  struct statvfs system {};
  TRY(CallWithPath("statvfs", path, [&](const char* name) { return ::statvfs(name, &system); }));
  // Both counts are in units of f_frsize: 1,000 blocks of 4,096 bytes are 4,096,000 bytes. The
  // conversion comes first so that the product is worked out in 64 bits.
  return uint64_t{system.f_bavail} * system.f_frsize;
}

Result<FileSystemBlocks> FileSystemSize(std::string_view path) {
  struct statvfs system {};
  TRY(CallWithPath("statvfs", path, [&](const char* name) { return ::statvfs(name, &system); }));
  return FileSystemBlocks{
      .total = system.f_blocks, .free = system.f_bfree, .block_size = system.f_frsize};
}

Result<FileInfo> StatLink(std::string_view path) {
  struct stat status {};
  TRY(CallWithPath("lstat", path, [&](const char* name) { return ::lstat(name, &status); }));
  return Describe(status);
}

// A link that leads nowhere counts as missing, because Stat() follows it.
bool PathExists(std::string_view path) { return Stat(path).has_value(); }

bool FileExists(std::string_view path) {
  const Result<FileInfo> info = Stat(path);
  return info && !info->IsFolder();
}

bool FolderExists(std::string_view path) {
  const Result<FileInfo> info = Stat(path);
  return info && info->IsFolder();
}

Status Rename(std::string_view from, std::string_view to) {
  const std::string operation = fmt::format("rename {}", from);
  // CallWithPath() is given only `to`. As a C string, `from` would end at its first NUL, and a
  // shorter name, perhaps another file's, would be renamed.
  if (from.find('\0') != std::string_view::npos) return PathError(operation, to, EINVAL);

  const std::string source(from);
  TRY(CallWithPath(operation, to,
                   [&](const char* name) { return ::rename(source.c_str(), name); }));
  return {};
}

Status RenameNoReplace(std::string_view from, std::string_view to) {
  const std::string operation = fmt::format("rename {}", from);
  if (from.find('\0') != std::string_view::npos) return PathError(operation, to, EINVAL);

  const std::string source(from);
  const Result<int> renamed = CallWithPath(operation, to, [&](const char* name) {
    return ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, name, RENAME_NOREPLACE);
  });
  if (renamed) return {};
  // Only EINVAL leads on to the link below; other errors, such as a name already taken, are final.
  if (ErrorNumber(renamed.error()) != EINVAL) return renamed.error();
  // A file system that cannot rename so: a link is refused as well when the name is taken.
  TRY(CallWithPath(operation, to, [&](const char* name) { return ::link(source.c_str(), name); }));
  // If this fails, the file keeps both names and the caller gets the error.
  return Remove(from);
}

Status SetMode(std::string_view path, mode_t mode) {
  // A link is followed, but only a file or folder at its end is changed: a device, pipe or socket
  // there is the host's, and a store whose name links to /dev/null must not make the host's null
  // device private. The descriptor holds what was looked at, so nothing put in its place meanwhile
  // is changed instead.
  const Descriptor target(TRY(CallWithPath(
      "chmod", path, [&](const char* name) { return ::open(name, O_PATH | O_CLOEXEC); })));
  struct stat status {};
  if (::fstat(target.Get(), &status) < 0) return PathError("chmod", path, errno);
  const FileInfo info = Describe(status);
  if (!info.IsRegular() && !info.IsFolder()) {
    return Errorf(kErrNotRegularFile, "chmod {}: not a regular file", path);
  }
  // fchmod(2) does not accept a descriptor opened with O_PATH, so the mode is changed through its
  // entry in /proc, which leads to the very file examined above.
  const std::string by_descriptor = fmt::format("/proc/self/fd/{}", target.Get());
  if (RetryInterrupted([&] { return ::chmod(by_descriptor.c_str(), mode); }) < 0) {
    return PathError("chmod", path, errno);
  }
  return {};
}

Status SetModified(std::string_view path, const Time& modified) {
  const timespec moment{.tv_sec = modified.Unix(), .tv_nsec = modified.Nanosecond()};
  // The first entry is the access time and the second the modification time, so both are set.
  const std::array<timespec, 2> times{moment, moment};
  TRY(CallWithPath("chtimes", path,
                   [&](const char* name) { return ::utimensat(AT_FDCWD, name, times.data(), 0); }));
  return {};
}

// remove(3) unlinks a file or a link and calls rmdir(2) for a folder, so a folder with content
// fails and stays.
Status Remove(std::string_view path) {
  TRY(CallWithPath("remove", path, [](const char* name) { return ::remove(name); }));
  return {};
}

Result<std::string> AbsolutePath(std::string_view path) {
  if (IsAbsolutePath(path)) return CleanPath(path);
  // Only the working folder is resolved: in /srv, "a" becomes "/srv/a" whether or not it exists,
  // and a link named there stays unresolved.
  return JoinPath(TRY(RealPath(".")), path);
}

Result<std::string> RealPath(std::string_view path) {
  std::array<char, PATH_MAX> resolved{};
  TRY(CallWithPath("lstat", path, [&](const char* name) {
    // realpath(3) tells of failure by a null pointer, which is turned into the negative number
    // that system calls give, with errno left as it was set.
    return ::realpath(name, resolved.data()) == nullptr ? -1 : 0;
  }));
  return std::string(resolved.data());
}

}  // namespace velmor
