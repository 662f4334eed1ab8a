// Writes a syslog message as one RFC 5424 line, the form in which log files hold it.

#pragma once

#include <string>
#include <string_view>

#include "services/logs/syslog/message.h"

namespace velmor::logs {

// The line of `message`, without a line end, with its time in UTC to the millisecond. It holds no
// control character, whatever the message does.
std::string RenderSyslog(const SyslogMessage& message);

// Makes `text` fit on one line, so that a sender can neither split an entry nor forge one: line
// ends at its end are dropped and the other controls are escaped (a line feed as "\n"; base/text.h,
// EscapeControls).
std::string OnOneLine(std::string_view text);

}  // namespace velmor::logs
