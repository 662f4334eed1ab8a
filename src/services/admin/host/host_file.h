// Host files changed in place ("sshd_config", the system crontab, the service's unit file) and
// the line files of settings that the hub's scripts share with the service.
//
// A file is rewritten through a temporary file in its own folder, made for its owner alone (0600,
// which the file keeps after the rename), written whole, synced and renamed over the target; until
// the rename the target is untouched, so a line longer than kHostLineLimit, a read error or a
// failed write leaves it as it was. The temporary file never outlives the call.

#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::admin {

// The longest line that a host file may hold, and the largest file.
inline constexpr size_t kHostLineLimit = 64 * 1024;
inline constexpr size_t kHostFileLimit = 1024 * 1024;

// The lines of `path`, without their line feeds. Fails with kErrTooLarge for a longer line than
// kHostLineLimit or a file of more than kHostFileLimit bytes, and as ReadFile() does: a pipe, a
// socket or a device at the name fails at once with kErrNotRegularFile.
Result<std::vector<std::string>> ReadHostLines(std::string_view path);

// Changes `lines` in place, and tells whether anything changed; an unchanged file is not written.
using LineEdit = std::function<Result<bool>(std::vector<std::string>& lines)>;

// Rewrites `path` with the lines that `edit` makes of its lines, each ended by a line feed,
// holding the file (base/file_change.h) from the read to the write. The
// temporary file's name is `pattern` with its last "*" (or, without one, its end) replaced by a
// random part: "cron*.tab" gives "cron5522913.tab". Fails, leaving the target as it was, when it
// cannot be read or `edit` fails.
Status RewriteHostFile(std::string_view path, std::string_view pattern, const LineEdit& edit);

// Replaces `path` with `lines` in the same way, without reading it first. Either fails with
// kErrTooLarge, writing nothing, for a line longer than kHostLineLimit or lines of more than
// kHostFileLimit bytes in all, so that what was written can always be read back.
Status WriteHostFile(std::string_view path, std::string_view pattern,
                     const std::vector<std::string>& lines);

}  // namespace velmor::admin
