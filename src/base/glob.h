// File-name patterns: "*" is any run of characters but "/", "?" one such character, "[a-z]" and
// "[^a-z]" one in or not in a set, and "\" takes the next character literally. A leading "." is
// nothing special.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrBadPattern{"syntax error in pattern"};

// Whether the whole of `name` matches. Fails with kErrBadPattern, whatever the name.
Result<bool> MatchGlob(std::string_view pattern, std::string_view name);

// Asked before each folder is read; its error ends a walk that would otherwise go on unasked, as
// one over a large tree that matches little.
using GlobCheck = std::function<Status()>;

// The existing paths that match, sorted within each folder. Folders that cannot be read contribute
// nothing; the only failures are kErrBadPattern and those of `check`.
Result<std::vector<std::string>> Glob(std::string_view pattern, const GlobCheck& check = {});

// Whether `text` holds "*", "?" or "[".
bool HasGlobCharacters(std::string_view text);

// The pattern that matches exactly `text`.
std::string EscapeGlob(std::string_view text);

// Cuts a user's list of files at every ":" and ";" outside double quotes, and drops the quotes.
std::vector<std::string> SplitFileList(std::string_view list);

// What becomes of a piece of a file list that has no pattern characters and names no file.
enum class MissingFile { kSkip, kFail };

// Passes each piece of `list` through `resolve`, expands it and visits the matches, until the first
// error. With MissingFile::kFail a piece without pattern characters is taken literally. `check` is
// asked before each piece and each folder read.
Status WalkFileList(std::string_view list, MissingFile missing,
                    const std::function<std::string(std::string_view piece)>& resolve,
                    const std::function<Status(const std::string& path)>& visit,
                    const GlobCheck& check = {});

}  // namespace velmor
