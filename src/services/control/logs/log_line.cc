/*
 * Turns one line of a daemon's log into an entry by trying three patterns, from the most detailed
 * to the loosest, and taking whatever follows the match as the message. Parsing then derives the
 * time from the date text, and formatting writes the entry back as a line of text.
 */
#include "services/control/logs/log_line.h"

#include "base/pattern.h"
#include "base/text.h"
#include "base/time_layout.h"

namespace velmor::control {
namespace {

// The patterns end where the message begins, so that it may be of any length and hold any bytes.
LogLine Extract(std::string_view line) {
  static const Pattern kStandard(
      R"(^\[(\d{4}-\d{2}-\d{2})[-\s]*(\d{2}:\d{2}:\d{2}[^\]]*)\]\s+([[:alpha:]]+)\s+)"
      R"(\(([a-zA-Z0-9 ]+)\)\s+(\[[a-zA-Z0-9 ]+\])?\s*)");
  // Must be tried before kTagged, which matches these lines too and would leave the date in the
  // message.
  static const Pattern kTaggedWithDate(
      R"(^\[([[:ascii:]]*?)\]\s+(\d{4}/\d{2}/\d{2})[-\s]*(\d{2}:\d{2}:\d{2})\s+)");
  static const Pattern kTagged(R"(^\[([[:ascii:]]*?)\]\s+)");

  // Stays when no pattern supplies a date, so such an entry sorts before any real `from` and never
  // passes a real `to`.
  LogLine entry{.date = "0001-01-01 00:00:00.000", .level = "INFO"};
  if (const auto standard = kStandard.Find(line)) {
    const PatternMatch& match = *standard;
    entry.date = Join({match[1], match[2]}, " ");
    entry.level = match[3];
    entry.category = match[4];
    // The optional bracketed part stays in the message, followed by one space however many stood
    // there.
    if (match.TookPart(5)) entry.message = fmt::format("{} ", match[5]);
    line.remove_prefix(match.end);
  } else if (const auto dated = kTaggedWithDate.Find(line)) {
    const PatternMatch& match = *dated;
    entry.category = match[1];
    entry.date = fmt::format("{} {}.000", ReplaceAll(match[2], "/", "-"), match[3]);
    line.remove_prefix(match.end);
  } else if (const auto tagged = kTagged.Find(line)) {
    entry.category = (*tagged)[1];
    line.remove_prefix(tagged->end);
  }
  entry.message += line;
  return entry;
}

}  // namespace

Result<LogLine> LogLine::Parse(std::string_view line) {
  LogLine entry = Extract(line);
  // The patterns check digits only: 2024-13-45 gets this far and fails here.
  entry.time =
      TRY(ParseTime(kLayoutDateTime, entry.date), "log line {{{}}} parse error. error", line);
  return entry;
}

std::string LogLine::FormattedString() const {
  const std::string tag = category.empty() ? "" : fmt::format("[{}] ", category);
  return fmt::format("{} [{}] {} {} {}{}\n", line_number, date, level, service, tag, message);
}

}  // namespace velmor::control
