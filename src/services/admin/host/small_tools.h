// Small steps that several of the service's features share: lists in settings, addresses, new
// files, the size of a folder and generated passwords. None keeps state; all are thread-safe.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"
#include "base/result.h"

namespace velmor::admin {

// The pieces of `text` between commas, trimmed of white space, empty ones dropped: " a, ,b," gives
// "a" and "b".
std::vector<std::string> ParseCommaSeparated(std::string_view text);

// The address without its zone when `text` is an IPv6 address with one ("fe80::1%eth0" gives
// "fe80::1"); none for any other text, whose callers then keep what they have.
std::optional<std::string> NormalizeIPv6Address(std::string_view text);

// Makes `path`, or empties it, with `mode` as the umask reduces it (a file that exists keeps its
// own), and copies `content` into it when there is any. The folder must exist. A failure to copy or
// to close removes the file.
Status FileCreate(Reader* content, std::string_view path, mode_t mode = 0666);

// The bytes of everything below a folder that is not a folder, links by their own size and never
// followed. The first entry that cannot be read stops the count: `status` then holds its error
// beside the sum so far. A file or a folder removed while the count runs counts nothing, and is no
// failure.
struct DirSizeResult {
  uint64_t size = 0;
  Status status;
};
DirSizeResult DirSize(std::string_view path);

}  // namespace velmor::admin
