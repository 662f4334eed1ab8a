// Identifiers and paths that may come from outside, as segments of the path of a URL.

#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor::net {

// The identifier as exactly one segment. Fails for "." and "..", which would lead to another
// resource however they were escaped, and for the empty text, which would make "/things//state" of
// a path, or "/things/" that names all of them.
Result<std::string> EscapeIdentifier(std::string_view identifier);

// Whether a segment of the decoded `path` is "." or "..": a peer that cleans its paths would take
// such a path for another one, which may lie outside what a check of its beginning allowed.
bool HasDotSegment(std::string_view path);

// Whether the decoded `path` begins with the whole segments of `prefix`: "/a/b" and "/a/b/c" begin
// with "/a/b", "/a/bc" does not.
bool StartsWithSegments(std::string_view path, std::string_view prefix);

}  // namespace velmor::net
