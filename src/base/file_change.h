// One change of a file at a time within the process. Whoever checks a file and then writes it, or
// reads it to write it back, holds the file's lock from the check or the read to the write, so
// that two requests never undo each other's changes while both are told they are done. Making a
// file never replaces one that came meanwhile, and a rename never replaces what it did not check.
//
// A change that reads a file, waits (on a peer, a login, a script) and then writes it, writes only
// while the file is still as it was read: ReplaceSharedFileIf() compares at the write, and fails
// with kErrChanged where another writer, of this process or another, came in between.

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

// What a write refused for: the file, or the record, is no longer what the change was made from.
inline constexpr ErrorKind kErrChanged{"changed meanwhile"};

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
// New content of more than `limit` bytes, which the next read would refuse, fails with
// kErrTooLarge and leaves the file as it was.
Result<std::string> ModifyFile(std::string_view path, size_t limit, const FileEdit& edit,
                               mode_t mode = kFileMode);

// As ModifyFile(), for a file that other processes rewrite too, such as a settings file that two
// daemons share: `name` below `root` is read as ReadSharedFile() reads it and replaced below
// `root`, following no link. Against this process it holds the file as ModifyFile() does, and
// against another that changes the file through these functions it holds an advisory lock of the
// file's folder; and a writer that takes neither is caught by comparing the file once more just
// before the new one is put in place: when it changed, it is read and edited again, up to three
// times in all, and then the call fails with kErrChanged, writing nothing. A missing file is
// nullopt to `edit`. As with ModifyFile(), what passes `limit` is not written.
Result<std::string> ModifySharedFile(std::string_view root, std::string_view name, uint64_t limit,
                                     const FileEdit& edit, mode_t mode = kFileMode);

// Puts `content` at `name` below `root` only while the file holds `expected` (while it is missing,
// for nullopt), as ModifySharedFile() does: for a change that read the file before a wait. Fails
// with kErrChanged, writing nothing, when it holds anything else.
Status ReplaceSharedFileIf(std::string_view root, std::string_view name, uint64_t limit,
                           const std::optional<std::string>& expected, std::string_view content,
                           mode_t mode = kFileMode);

// As ReplaceFile(), but only while `path` is free: fails with kErrExists, leaving what is there,
// when something is, or comes to be before the file is put in place.
Status CreateFile(std::string_view path, std::string_view content, mode_t mode = kFileMode);

}  // namespace velmor
