// One change of a file at a time within the process. Whoever checks a file and then writes it, or
// reads it to write it back, holds the file's lock from the check or the read to the write, so
// that two requests never undo each other's changes while both are told they are done. Making a
// file never replaces one that came meanwhile, and a rename never replaces what it did not check.

#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file.h"
#include "base/keyed_locks.h"
#include "base/result.h"

namespace velmor {

// The locks of files by path, one for the whole process, so that every handle of a file, every
// store and every route that changes it takes turns with the others. Any thread may use them.
KeyedLocks& FileLocks();

// Waits until no other holder in this process has the file at `path`, which is named in its clean
// absolute form, so that "a/../b" and "b" are one file. A link is not resolved. Fails only when
// `context` ends.
Result<KeyedLocks::Held> HoldFile(const Context& context, std::string_view path);

// Gives the new content from the current one, or nullopt where there is no file. Its failure
// changes nothing.
using FileEdit = std::function<Result<std::string>(std::optional<std::string> current)>;

// Reads the file, at most `limit` bytes, gives it to `edit` and puts what that gives in its place
// through a FileReplacement, holding the file from the read to the write. Gives the new content.
Result<std::string> ModifyFile(std::string_view path, size_t limit, const FileEdit& edit,
                               mode_t mode = kFileMode);

// As ReplaceFile(), but only while `path` is free: fails with kErrExists, leaving what is there,
// when something is, or comes to be before the file is put in place.
Status CreateFile(std::string_view path, std::string_view content, mode_t mode = kFileMode);

}  // namespace velmor
