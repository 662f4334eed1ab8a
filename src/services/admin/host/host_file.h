// Host files changed in place ("sshd_config", the system crontab, the service's unit file) and
// the line files of settings that the hub's scripts share with the service.
//
// A file is rewritten through a temporary file in its own folder, made for its owner alone (0600,
// which the file keeps after the rename), written whole, synced and renamed over the target; until
// the rename the target is untouched, so a line longer than kHostLineLimit, a read error or a
// failed write leaves it as it was. The temporary file never outlives the call.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::admin {

// The longest line that a host file may hold.
inline constexpr size_t kHostLineLimit = 64 * 1024;

// The lines of `path`, without their line feeds. Fails with kErrTooLarge for a longer line than
// kHostLineLimit, and as ReadFile() does.
Result<std::vector<std::string>> ReadHostLines(std::string_view path);

// Changes `lines` in place, and tells whether anything changed; an unchanged file is not written.
using LineEdit = std::function<Result<bool>(std::vector<std::string>& lines)>;

// Rewrites `path` with the lines that `edit` makes of its lines, each ended by a line feed. The
// temporary file's name is `pattern` with its last "*" (or, without one, its end) replaced by a
// random part: "cron*.tab" gives "cron5522913.tab". Fails, leaving the target as it was, when it
// cannot be read or `edit` fails.
Status RewriteHostFile(std::string_view path, std::string_view pattern, const LineEdit& edit);

// Replaces `path` with `lines` in the same way, without reading it first.
Status WriteHostFile(std::string_view path, std::string_view pattern,
                     const std::vector<std::string>& lines);

// How the lines of a settings file part a key from its value: "PermitRootLogin no" or "csq=17".
enum class SettingSeparator { kBlanks, kEquals };

struct SettingLine {
  std::string key;
  std::string value;
};

// The settings in `text`: each line that holds the separator gives what lies before its first
// separator (a run of blanks, or "=") as the key and the rest as the value, both trimmed. Empty
// lines, lines without a separator and comments ("#" first) are passed over; order is kept.
std::vector<SettingLine> ParseSettingLines(std::string_view text, SettingSeparator separator);

// The value of the last line for `key`, or none.
std::optional<std::string> FindSetting(const std::vector<SettingLine>& settings,
                                       std::string_view key);

// Sets `key` to `value` among `lines`: the first line for the key becomes "key value" (or
// "key=value"), later ones are dropped, and a line is added at the end when there was none.
// Comments and other lines stay as they are. Tells whether anything changed.
bool SetSettingLine(std::vector<std::string>& lines, std::string_view key, std::string_view value,
                    SettingSeparator separator);

}  // namespace velmor::admin
