// Reads the lines of a log file back as syslog messages.

#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "services/logs/files/line_reader.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {

struct StoredEntry {
  SyslogMessage message;
  std::string_view line;  // As stored, without its line end. Lasts until the reader moves on.
};

// Says which messages a listing shows.
using LineFilter = std::function<bool(const SyslogMessage&)>;

// The next entry that passes `filter`, or nothing at the end. Lines without a priority are no
// entries. Fails when the context ends, and on a line that is too long or not UTF-8; a character
// that is cut short at the end of a line is merely dropped. Once `stop` has passed, a line that
// does not pass ends the search: it gives nothing, and `lines` is not AtEnd(), so that a later
// search can go on from there.
Result<std::optional<StoredEntry>> NextEntry(const Context& context, LineReader& lines,
                                             const LineFilter& filter, Deadline stop = kNoDeadline);

}  // namespace velmor::logs
