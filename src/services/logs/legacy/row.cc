/*
 * Flattens a parsed syslog entry into the row for older clients and renders it as one line,
 * without its number and reference.
 */
#include "services/logs/legacy/row.h"

#include "base/text.h"
#include "base/time_layout.h"
#include "services/logs/dates/date_texts.h"

namespace velmor::logs {

void OffsetTime::WriteTo(Output& output) const { output.WriteText(FormatWithOffset(time)); }

LegacyLogLine LegacyLogLine::From(const SyslogMessage& entry, uint32_t line_number) {
  // Each optional part has a fallback, so a sparse entry still gives a whole row: without a
  // message id the category is "no_category".
  return {.line_number = line_number,
          .date = {entry.header.timestamp.value_or(Time()).Utc()},
          .category = entry.header.message_id.value_or("no_category"),
          .reference = std::string(entry.DaemonField(kExecutionIdParameter).value_or("")),
          .level = AsciiUpper(LevelName(entry.GetLevel())),
          .message = entry.message.value_or("")};
}

std::string LegacyLogLine::ToText() const {
  return fmt::format("[{}] {} ({}) {}", FormatTime(date.time, "2006-01-02 15:04:05.000"), level,
                     category, message);
}

}  // namespace velmor::logs
