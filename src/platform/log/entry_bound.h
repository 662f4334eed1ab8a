// The bound of one log entry, for the few programs that write their lines in a way of their own
// beside the Logger of platform/log/log.h, which keeps it for every entry.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor::log {

// The first `limit` bytes of `message`, without a character cut in two, with its secrets hidden
// (platform/log/secrets.h; one that loses its end is hidden to the end), and how long the
// message was: `size` bytes, which may be more than `message` holds when it was formatted no
// further. "abc [... 12 bytes in all]".
std::string BoundEntry(std::string_view message, size_t size, size_t limit);

}  // namespace velmor::log
