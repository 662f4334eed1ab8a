// Paths as texts. Everything here is lexical: nothing looks at the file system or follows a link.

#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrOutsideFolder{"path leads outside its folder"};

// The shortest path that means the same: runs of "/" become one, "." and a trailing "/" go, and
// ".." removes the element before it. What is left empty becomes ".".
std::string CleanPath(std::string_view path);

// Joins the parts that are not empty with "/" and cleans the result; "" when all are empty.
std::string JoinPath(std::initializer_list<std::string_view> parts);
template <typename... Parts>
std::string JoinPath(std::string_view first, const Parts&... rest) {
  return JoinPath({first, std::string_view(rest)...});
}

// Cuts after the last "/", so that the two halves make up the path: "a/b" is "a/" and "b".
std::pair<std::string_view, std::string_view> SplitPath(std::string_view path);

// The last element, trailing "/" ignored; "." for an empty path and "/" for the root.
std::string BaseName(std::string_view path);

// All but the last element, cleaned; "." when there is no more.
std::string FolderName(std::string_view path);

// The last element's part from its last ".", or "".
std::string Extension(std::string_view path);

// The last element without its extension: "/a/c.tar.gz" gives "c.tar".
std::string BaseTrimExtension(std::string_view path);

bool IsAbsolutePath(std::string_view path);

// Whether the last element begins with "."; so an empty path is hidden.
bool IsHiddenFile(std::string_view path);

// Whether `name` names an entry directly in a folder: not empty, "." or "..", without "/" or NUL.
bool IsPlainName(std::string_view name);

// Whether `path` is `folder` or lies below it.
bool IsWithin(std::string_view folder, std::string_view path);

// The path that leads from `base` to `target`. Fails when that depends on the working folder.
Result<std::string> RelativePath(std::string_view base, std::string_view target);

// `name` as seen from `root`, free to lead anywhere: an absolute name ignores the root. An empty
// root leaves the name unchanged.
std::string CanonicalPath(std::string_view root, std::string_view name);

// `name` below `root`, which stands in for "/": no ".." climbs above it, so "../../x" under "r" is
// "r/x". Every path from outside that must stay in a folder goes through here. An empty root
// confines nothing and leaves the name unchanged.
std::string ConfinePath(std::string_view root, std::string_view name);

// As ConfinePath(), but a name that tries to climb out, or holds a NUL, fails with
// kErrOutsideFolder instead of being bent back. An empty root is the working folder.
Result<std::string> ConfinePathStrictly(std::string_view root, std::string_view name);

}  // namespace velmor
