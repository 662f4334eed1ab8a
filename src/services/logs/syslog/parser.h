// Reads syslog messages: RFC 5424, lists of key-value pairs, RFC 3164 and plain text.

#pragma once

#include <string_view>

#include "base/result.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {

// Reads `text`, which is UTF-8, in the first of the four forms that fits. The only failure is a
// text that does not begin with a priority; lesser faults are noted in the message. Time stamps
// without an offset are local time, and one without a year lies in the year that puts it nearest to
// `now`, which also dates a text in no known form. Elements that share an identifier are joined.
Result<SyslogMessage> ParseSyslog(std::string_view text, const Time& now);
inline Result<SyslogMessage> ParseSyslog(std::string_view text) {
  return ParseSyslog(text, Time::Now());
}

}  // namespace velmor::logs
