/*
 * Changes a file in one round: lock its path, read it, let a callback give the new content, check
 * that against the read limit, put it in place. For a file that other processes change too, the
 * round adds a lock on the folder and a second read just before the commit, and starts over when
 * the reads differ. The conditional write is that round with a callback that refuses unexpected
 * content. Creation takes no lock and relies on its commit to refuse a taken name.
 */
#include "base/file_change.h"

#include <fcntl.h>
#include <sys/file.h>

#include "base/handle.h"
#include "base/path.h"
#include "base/system_call.h"

namespace velmor {
namespace {

constexpr int kSharedAttempts = 3;

// The advisory lock of a folder, which processes that change a shared file of it take in turn. It
// is given back when the descriptor closes.
Result<Descriptor> LockFolder(std::string_view folder) {
  const std::string terminated(folder);
  Descriptor descriptor(RetryInterrupted(
      [&] { return open(terminated.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!descriptor) return PathError("open", folder, errno);
  // The lock belongs to this open of the folder, so threads of one process exclude each other here
  // too; an edit must not change another shared file of the same folder, or it waits for itself.
  if (RetryInterrupted([&] { return flock(descriptor.Get(), LOCK_EX); }) < 0) {
    return PathError("lock", folder, errno);
  }
  return descriptor;
}

Result<std::optional<std::string>> ReadShared(std::string_view root, std::string_view name,
                                              uint64_t limit) {
  Result<std::string> read = ReadSharedFile(root, name, limit);
  if (read) return std::optional<std::string>(*std::move(read));
  if (read.Is(kErrNotFound)) return std::optional<std::string>();
  return read.error();
}

// What a change gives is written only when its readers, bound by `limit`, can read it back.
Status CheckReadable(std::string_view path, std::string_view changed, uint64_t limit) {
  if (changed.size() <= limit) return {};
  return Errorf(kErrTooLarge, "write {}: too large ({} bytes, at most {} can be read)", path,
                changed.size(), limit);
}

}  // namespace

KeyedLocks& FileLocks() {
  // Never destroyed, so a thread still running while the process exits finds its locks intact.
  static auto& locks = *new KeyedLocks();
  return locks;
}

Result<KeyedLocks::Held> HoldFile(const Context& context, std::string_view path) {
  // A path that cannot be made absolute still has one lock for each spelling.
  const Result<std::string> absolute = AbsolutePath(path);
  return FileLocks().Acquire(context, absolute ? *absolute : CleanPath(path));
}

Result<std::string> ModifyFile(std::string_view path, size_t limit, const FileEdit& edit,
                               mode_t mode) {
  const KeyedLocks::Held held = TRY(HoldFile(Context(), path));
  std::optional<std::string> current;
  Result<std::string> read = ReadFile(path, limit);
  if (read) {
    current = *std::move(read);
  } else if (!read.Is(kErrNotFound)) {
    // Only a missing file reaches the edit as nullopt; an unreadable or too large one ends the
    // call instead of being replaced.
    return read.error();
  }
  std::string changed = TRY(edit(std::move(current)));
  TRY(CheckReadable(path, changed, limit));
  TRY(ReplaceFile(path, changed, mode));
  return changed;
}

Result<std::string> ModifySharedFile(std::string_view root, std::string_view name, uint64_t limit,
                                     const FileEdit& edit, mode_t mode) {
  const std::string path = JoinPath(root, name);
  const KeyedLocks::Held held = TRY(HoldFile(Context(), path));
  const Descriptor folder = TRY(LockFolder(FolderName(path)));
  for (int attempt = 1;; ++attempt) {
    const std::optional<std::string> current = TRY(ReadShared(root, name, limit));
    // Passes a copy, as the comparison below needs `current`; it runs again on a retry, so an edit
    // must bear repeating.
    std::string changed = TRY(edit(current));
    TRY(CheckReadable(path, changed, limit));
    // Written before the second read, so that only the commit lies between the comparison and the
    // new file.
    FileReplacement file = TRY(FileReplacement::BeginBelow(root, name, mode));
    TRY(file.Write(changed));
    if (TRY(ReadShared(root, name, limit)) == current) {
      TRY(file.Commit());
      return changed;
    }
    if (attempt == kSharedAttempts) {
      return Errorf(kErrChanged, "{}: changed {} times while it was being changed", path, attempt);
    }
  }
}

Status ReplaceSharedFileIf(std::string_view root, std::string_view name, uint64_t limit,
                           const std::optional<std::string>& expected, std::string_view content,
                           mode_t mode) {
  TRY(ModifySharedFile(
      root, name, limit,
      [&](const std::optional<std::string>& current) -> Result<std::string> {
        // Runs on each retry too, so content that changed after a first match is refused in the
        // next round.
        if (current != expected)
          return Errorf(kErrChanged, "{} changed meanwhile", JoinPath(root, name));
        return std::string(content);
      },
      mode));
  return {};
}

Status CreateFile(std::string_view path, std::string_view content, mode_t mode) {
  // A dangling link counts as taken too; what appears later is left to CommitNew().
  if (StatLink(path)) return PathError("create", path, EEXIST);
  FileReplacement file = TRY(FileReplacement::Begin(path, mode));
  TRY(file.Write(content));
  return file.CommitNew();
}

}  // namespace velmor
