// Reads syslog messages: RFC 5424, lists of key-value pairs, RFC 3164 and plain text.

#pragma once

#include <string_view>

#include "base/result.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {

// Reads `text`, which is UTF-8, in the first of the four forms that fits. The only failure is a
// text that does not begin with a priority; lesser faults are noted in the message. Time stamps
// without an offset are local time. Elements that share an identifier are joined.
Result<SyslogMessage> ParseSyslog(std::string_view text);

}  // namespace velmor::logs
