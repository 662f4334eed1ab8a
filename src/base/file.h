// Files and folders. Errors read "open PATH: no such file or directory" and carry the error number;
// a missing entry is of the kind kErrNotFound and one in the way of the kind kErrExists. Modes are
// reduced by the process's umask. A path that holds a NUL is refused, never cut short.

#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/disk_room.h"
#include "base/handle.h"
#include "base/io.h"
#include "base/result.h"
#include "base/time.h"

namespace velmor {

inline constexpr ErrorKind kErrFileNotFolder{"file exists but not directory"};
inline constexpr ErrorKind kErrNotRegularFile{"not a regular file"};

inline constexpr mode_t kFileMode = 0644;
inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kFolderMode = 0755;

enum class FileType { kRegular, kFolder, kLink, kOther };

struct FileInfo {
  FileType type = FileType::kRegular;
  uint64_t size = 0;
  mode_t mode = 0;  // The permission bits.
  // Counts nanoseconds in 64 bits, so it wraps for times after 2262.
  std::chrono::system_clock::time_point modified;
  // The same time as seconds and nanoseconds since 1970, right for every year.
  int64_t modified_seconds = 0;
  int64_t modified_nanoseconds = 0;
  // Which file it is: a file put in place of another is a new one, whatever its size and time.
  uint64_t device = 0;
  uint64_t inode = 0;

  bool IsFolder() const { return type == FileType::kFolder; }
  bool IsRegular() const { return type == FileType::kRegular; }
  // The modification time, in UTC, right for every year.
  Time ModifiedTime() const { return Time::FromUnix(modified_seconds, modified_nanoseconds); }
};

// An open file, unbuffered. Whoever has written calls Close() to learn of late failures.
class File : public Reader, public Writer {
 public:
  static Result<File> Open(std::string_view path);                             // For reading.
  static Result<File> Create(std::string_view path, mode_t mode = kFileMode);  // Made or emptied.
  static Result<File> Append(std::string_view path, mode_t mode = kFileMode);  // Made or continued.

  // As Create(), or Append() when `append` is set, but a named pipe that nobody reads fails at once
  // with ENXIO ("no such device or address"), where those would wait for a reader for good. Writes
  // to what was opened wait as usual.
  static Result<File> CreateWithoutWaiting(std::string_view path, bool append,
                                           mode_t mode = kFileMode);
  // As CreateWithoutWaiting(), but an existing file is neither emptied nor continued: for a writer
  // that empties it itself, once it knows that what replaces the content fits.
  static Result<File> OpenForWritingWithoutWaiting(std::string_view path, mode_t mode = kFileMode);

  // Opens with the `flags` of open(2). Children never inherit the file.
  static Result<File> OpenWith(std::string_view path, int flags, mode_t mode = kFileMode);

  // A private file for reading and writing that has no name, and so vanishes when it is closed.
  static Result<File> CreateAnonymous();

  // Opens `name` below the folder `root` as OpenWith() does, but follows no link below `root`, not
  // even as the last element: a link on the way, like a name that is absolute or climbs out, fails
  // with kErrOutsideFolder. So a file from outside can never be written through a link that lies
  // in the folder already.
  static Result<File> OpenBelow(std::string_view root, std::string_view name, int flags,
                                mode_t mode = kFileMode);

  Result<size_t> Read(std::span<char> buffer) override;
  // Charged to the disk's room first when the file is (ChargeToDisk()).
  Status Write(std::string_view data) override;
  // As Write(), but a pipe or a device that takes no more is waited for only while `context`
  // lasts: a reader that has stopped reading would hold a plain write for good.
  Status Write(std::string_view data, const Context& context);
  // As Write() for a regular file opened to append, by its one writer, that holds whole records
  // such as lines: a write that fails part of the way, as on a full disk, is cut off again, so
  // that the file ends where it did and a later record does not continue the broken one.
  Status AppendWhole(std::string_view data);

  // From now on every Write() is charged to the room of the file's disk (base/disk_room.h), and
  // fails with kErrInsufficientStorage, writing nothing, past it; `expected` bytes are reserved
  // at once, or, when the file is charged already, reserved beyond what it has. The charge ends
  // with the file. Scratch files, replacements, spooled uploads and stamped files are charged from
  // the start.
  Status ChargeToDisk(uint64_t expected = 0);
  // For a charged file, makes sure that the next `bytes` written find their room reserved
  // (DiskCharge::ReserveAhead()); nothing for a file that is not charged.
  Status ReserveAhead(uint64_t bytes);

  // Reads at `offset` without moving the position; safe from several threads.
  Result<size_t> ReadAt(uint64_t offset, std::span<char> buffer) const;

  Status Seek(uint64_t offset);
  Status Truncate(uint64_t size);
  Result<FileInfo> Stat() const;
  Status Sync();
  Status Close();

  const std::string& Path() const { return path_; }
  int GetDescriptor() const { return descriptor_.Get(); }

 private:
  friend class SharedFile;
  friend class FileReplacement;

  File(Descriptor descriptor, std::string_view path)
      : descriptor_(std::move(descriptor)), path_(path) {}

  // Success, or the error of the system call that has just given a negative `outcome`.
  Status Check(std::string_view operation, int64_t outcome) const;

  Descriptor descriptor_;
  std::string path_;
  std::optional<DiskCharge> charge_;
};

// A regular file in a folder that other users or containers write, such as a camera's input
// folder or the log folders, read as it was when opened: reads end at the size it had then, so a
// file that a writer keeps filling is read within that bound as well.
class SharedFile : public Reader {
 public:
  // Opens `name` below `root` for reading. No link below `root` is followed, as with
  // File::OpenBelow(), and nothing there can make it wait or reach the device behind it: the file
  // is opened without blocking only when it is a regular file, and its type is checked again on
  // the open descriptor. Fails with kErrOutsideFolder for a link, with kErrNotRegularFile, as
  // "open PATH: not a regular file", for a pipe, a socket, a device or a folder, and with
  // kErrTooLarge, as "read PATH: too large", for a file of more than `limit` bytes.
  static Result<SharedFile> Open(std::string_view root, std::string_view name, uint64_t limit);

  // Opens `name` below `root` for appending, made with `mode` when it is missing, such as a log of
  // the day: it follows no link and takes only a regular file, failing as Open() does, so that
  // nothing planted at the name is written through, waited on or acted on.
  static Result<File> Append(std::string_view root, std::string_view name, mode_t mode = kFileMode);

  Result<size_t> Read(std::span<char> buffer) override;

  // Reads at `offset` without moving the position, as File::ReadAt(), within the same size.
  Result<size_t> ReadAt(uint64_t offset, std::span<char> buffer) const;

  // What the file was when it was opened.
  const FileInfo& Info() const { return info_; }
  const std::string& Path() const { return file_.Path(); }

 private:
  SharedFile(File file, const FileInfo& info)
      : file_(std::move(file)), info_(info), remaining_(info.size) {}

  File file_;
  FileInfo info_;
  uint64_t remaining_;
};

// The bound for a SharedFile that is passed on as it is read, and so costs no memory for its size:
// it is still read no further than the size it had when opened.
inline constexpr uint64_t kAnyFileSize = std::numeric_limits<uint64_t>::max();

// The content of `name` below `root`, opened as SharedFile::Open() does.
Result<std::string> ReadSharedFile(std::string_view root, std::string_view name, uint64_t limit);

// Replaces a file in one step that survives a power cut: readers see the old content or the new,
// never a part. The content is written to a file without a name in the target's folder, which the
// system removes with its writer however that ends, and which is named as a hidden "*.tmp" beside
// the target only for the instant of the commit; where the folder's file system cannot make such a
// file, to a hidden "*.tmp" from the start, removed unless committed. An existing target keeps its
// mode, and a link keeps pointing at it.
class FileReplacement : public Writer {
 public:
  static Result<FileReplacement> Begin(std::string_view path, mode_t mode = kFileMode);

  // As Begin() for `name` below the folder `root`, following no link below `root`, as
  // File::OpenBelow() does: a link on the way, or at the name itself, fails with
  // kErrOutsideFolder. The file is put in place in the folder that was found then, whatever has
  // come into the way since.
  static Result<FileReplacement> BeginBelow(std::string_view root, std::string_view name,
                                            mode_t mode = kFileMode);

  // Whether a folder's entry is such a hidden file.
  static bool IsScratchName(std::string_view name);

  FileReplacement(FileReplacement&& other) noexcept;
  ~FileReplacement() override;

  // Charged to the disk's room, as File::ChargeToDisk() says; `expected` reserves a known length.
  Status Write(std::string_view data) override { return file_.Write(data); }
  Status Reserve(uint64_t expected) { return file_.ChargeToDisk(expected); }
  Status Commit();
  // As Commit(), but the folder's sync is left to the caller: one that replaces several files of
  // a folder syncs it once, with SyncFolder(), after the last.
  Status CommitWithoutFolderSync();
  // As Commit(), but the file must be new: when the target has come to exist meanwhile, by any
  // writer, it stays as it is, and this fails with kErrExists. Check and write are one step.
  Status CommitNew();

 private:
  FileReplacement(File file, std::string target);
  FileReplacement(File file, std::string target, Descriptor folder);

  static std::string NewScratchName();
  // The file without a name in the folder `path` of `folder` (AT_FDCWD or a folder's descriptor),
  // or none where that cannot be made, or named later.
  static Descriptor OpenUnnamed(int folder, const char* path, mode_t mode);
  // Gives the file without a name its scratch name, so that it can be renamed over the target.
  Status Name();
  Status PutInPlace(bool replace);
  Status SyncTargetFolder();

  File file_;
  std::string target_;
  // When open, the target's folder, in which the scratch file and the target go by their names.
  Descriptor folder_;
  bool pending_ = true;
  bool unnamed_ = false;  // The scratch file has no name yet.
};

// Reads a whole regular file. Only a regular file is read, and opened without waiting, so that a
// pipe, a socket or a device put where a file is expected can neither hold the caller nor fill its
// memory: those fail with kErrNotRegularFile, as "open PATH: not a regular file". A link is
// followed.
Result<std::string> ReadFile(std::string_view path);

// As ReadFile(), for a file that others can fill: fails with kErrTooLarge, as "read PATH: too
// large", when it holds more than `limit` bytes, without reading it when its size tells.
Result<std::string> ReadFile(std::string_view path, size_t limit);

// The same as ReadFile() with a `limit`, named for a file that a user names, such as a program's
// settings or an action file on the command line.
Result<std::string> ReadRegularFile(std::string_view path, size_t limit);

// Opens for reading, as ReadRegularFile() does, a regular file that a user names and that is then
// read bit by bit, such as a file to upload: a pipe, a socket or a device fails with
// kErrNotRegularFile, without waiting and without opening a device.
Result<File> OpenRegularFile(std::string_view path);

// Reads what `path` gives up to its end, whatever it is, for a caller that reads a stream on
// purpose, such as a payload given as "/dev/stdin" or through a shell's process substitution: it
// waits for a pipe's writer, and fails with kErrTooLarge, as ReadFile() does, past `limit` bytes.
Result<std::string> ReadStream(std::string_view path, size_t limit);

// Makes or replaces the file through a FileReplacement. This is how data that must last is written.
Status ReplaceFile(std::string_view path, std::string_view content, mode_t mode = kFileMode);

// Writes in place, without syncing: for scratch files, and for devices and the kernel's files.
Status WriteFile(std::string_view path, std::string_view content, mode_t mode = kFileMode);

// As WriteFile(), for what a request or a job writes, such as an upload kept for a while: the file
// is charged to its disk's room (File::ChargeToDisk()) for the whole content before any of it is
// written. Fails with kErrInsufficientStorage when the room cannot hold it, and a file that it
// could not write whole is removed.
Status WriteChargedFile(std::string_view path, std::string_view content, mode_t mode = kFileMode);

// Copies the content in place; a failure may leave `to` partly written.
Status CopyFile(std::string_view from, std::string_view to);

// Describe what a path leads to, and what it is itself when it is a link.
Result<FileInfo> Stat(std::string_view path);
Result<FileInfo> StatLink(std::string_view path);

// The bytes that an unprivileged writer may still add to the file system that holds `path`.
Result<uint64_t> FreeSpace(std::string_view path);

// The size of the file system that holds `path`, in blocks of `block_size` bytes. The free blocks
// count those kept for the superuser.
struct FileSystemBlocks {
  uint64_t total = 0;
  uint64_t free = 0;
  uint64_t block_size = 0;
};
Result<FileSystemBlocks> FileSystemSize(std::string_view path);

// These follow links, and are false for whatever cannot be examined. All but a folder is a file.
bool PathExists(std::string_view path);
bool FileExists(std::string_view path);
bool FolderExists(std::string_view path);

Status Rename(std::string_view from, std::string_view to);
// As `Rename`, but fails with kErrExists rather than replace a file that `to` names.
Status RenameNoReplace(std::string_view from, std::string_view to);
// Changes the mode of the file or folder that `path` leads to; anything else there, such as a
// device or a pipe, is left alone and fails with kErrNotRegularFile.
Status SetMode(std::string_view path, mode_t mode);
Status SetModified(std::string_view path, const Time& modified);

// Removes a file, a link or an empty folder.
Status Remove(std::string_view path);

// Removes whatever is at `path` and below it, following no link. Nothing there is a success. It
// goes from folder to folder by their descriptors, so a tree deeper than a path can name goes too.
Status RemoveAll(std::string_view path);

// As MakeFolder() and RenameNoReplace() for names below the folder `root`, following no link below
// `root` on the way to them: such a link fails with kErrOutsideFolder. The last element of a name
// is taken as it is; a link there is made, renamed or kept, never followed.
Status MakeFolderBelow(std::string_view root, std::string_view name, mode_t mode = kFolderMode);
Status RenameNoReplaceBelow(std::string_view root, std::string_view from, std::string_view to);

// As RemoveAll() for `name` below the folder `root`, following no link below `root`: a link on the
// way fails with kErrOutsideFolder, while one that `name` itself names is removed, not its target.
// So a link that comes into the way meanwhile can never lead the removal out of the folder.
Status RemoveAllBelow(std::string_view root, std::string_view name);

// The same, stopping with the context's error once it ends; what was removed by then stays removed.
Status RemoveAllBelow(std::string_view root, std::string_view name, const Context& context);

// The cleaned path as seen from "/"; RealPath() also resolves links, and needs the entry to exist.
Result<std::string> AbsolutePath(std::string_view path);
Result<std::string> RealPath(std::string_view path);

// Makes one folder, which must be new.
Status MakeFolder(std::string_view path, mode_t mode = kFolderMode);

// Makes a folder and its parents as far as they are missing. Something else in the way fails with
// kErrFileNotFolder, as "mkdir PATH: not a directory".
Status MakeFolders(std::string_view path, mode_t mode = kFolderMode);

// As MakeFolders() for `name` below the folder `root`, following no link below `root`: a link on
// the way, like a name that is absolute or climbs out, fails with kErrOutsideFolder.
Status MakeFoldersBelow(std::string_view root, std::string_view name, mode_t mode = kFolderMode);

// Makes the creations, renamings and removals in a folder survive a power cut.
Status SyncFolder(std::string_view path);

struct FolderEntry {
  std::string name;
  std::string path;                    // The folder's path joined with the name.
  FileType type = FileType::kRegular;  // Links are not followed.

  bool IsFolder() const { return type == FileType::kFolder; }
};

// The entries of a folder, in byte order of their names.
Result<std::vector<FolderEntry>> ListFolder(std::string_view path);

enum class WalkStep { kContinue, kSkipFolder, kStop };

// Visits everything below `root`, in name order and a folder before its content, following no link
// but `root` itself. The first error, of `visit` or of listing a folder, ends the walk; a folder
// below `root` that has been removed since it was listed holds nothing, and is no error.
Status WalkFolder(std::string_view root,
                  const std::function<Result<WalkStep>(const FolderEntry&)>& visit);

// The paths of everything below `root` that is not a folder, links included, in the order of
// WalkFolder(). A folder that cannot be listed is passed over, `root` too.
std::vector<std::string> ListFilesBelow(std::string_view root);

// Where scratch files go: TMPDIR, else "/tmp".
std::string SystemTemporaryFolder();

// A folder below `root`, opened element by element following no link, as File::OpenBelow() walks
// to a file, and named from then on through its open descriptor: a path below Path() reaches the
// folder that was opened, whatever has been put at its name since. So a folder of another account's
// home, which that account can replace with a link at any time, leads no later write, read or
// removal elsewhere. Such paths need the system's /proc, and name no folder for another process.
class HeldFolder {
 public:
  // A link on the way or at `name` fails with kErrOutsideFolder, something else than a folder
  // there with kErrFileNotFolder. With `make`, the missing folders are made with that mode.
  static Result<HeldFolder> OpenBelow(std::string_view root, std::string_view name,
                                      std::optional<mode_t> make = std::nullopt);

  // The folder's path through its descriptor, and that of `name` in it.
  const std::string& Path() const { return path_; }
  std::string Path(std::string_view name) const;

 private:
  explicit HeldFolder(Descriptor folder);

  Descriptor folder_;
  std::string path_;
};

// A new private folder that is removed, with its content, when the object ends.
class TemporaryFolder {
 public:
  // The name is `prefix` and a random number. The folder lies in `parent`, by default the system's.
  static Result<TemporaryFolder> Create(std::string_view prefix = "velmor-",
                                        std::string_view parent = {});

  // As Create(), for a folder in a place that a later run of the program sweeps: the folder stays
  // locked while the object lasts, so that RemoveAbandoned() of another process passes it over.
  static Result<TemporaryFolder> CreateHeld(std::string_view prefix, std::string_view parent = {});

  // Removes the folders of this user that CreateHeld() made with `prefix` in `parent` and that no
  // process holds any more: those of a process that ended before its folder did. Goes on past a
  // failure, and gives the first.
  static Status RemoveAbandoned(std::string_view prefix, std::string_view parent = {});

  TemporaryFolder(TemporaryFolder&& other) noexcept
      : path_(other.Release()), hold_(std::move(other.hold_)) {}
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  ~TemporaryFolder();

  const std::string& Path() const { return path_; }

  // The path of `name` inside the folder. Nothing is created.
  std::string Path(std::string_view name) const;

  // Gives up the folder, which then stays.
  std::string Release() { return std::exchange(path_, {}); }

 private:
  explicit TemporaryFolder(std::string path) : path_(std::move(path)) {}

  std::string path_;
  Descriptor hold_;  // Open and locked for a folder of CreateHeld(); closed after the removal.
};

}  // namespace velmor
