#include "base/file_change.h"

#include "base/path.h"
#include "base/system_call.h"

namespace velmor {

KeyedLocks& FileLocks() {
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
    return read.error();
  }
  std::string changed = TRY(edit(std::move(current)));
  TRY(ReplaceFile(path, changed, mode));
  return changed;
}

Status CreateFile(std::string_view path, std::string_view content, mode_t mode) {
  if (StatLink(path)) return PathError("create", path, EEXIST);
  FileReplacement file = TRY(FileReplacement::Begin(path, mode));
  TRY(file.Write(content));
  return file.CommitNew();
}

}  // namespace velmor
