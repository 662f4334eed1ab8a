/*
 * Draws lines from a reader until one parses as a syslog message and passes the filter. Each line
 * is trimmed and checked as UTF-8 before it is parsed.
 */
#include "services/logs/files/stored_entry.h"

#include <bit>

#include "base/text.h"
#include "base/utf8.h"
#include "services/logs/syslog/parser.h"

namespace velmor::logs {
namespace {

// Looks at the last three bytes at most, as a longer tail cannot be an unfinished character. For
// \xE2\x82 the last byte has one leading one and is passed over; \xE2 has three but only two bytes
// are present, so both go.
std::string_view WithoutUnfinishedCharacter(std::string_view text) {
  constexpr size_t kLongestCharacter = 4;
  for (size_t present = 1; present < kLongestCharacter && present <= text.size(); ++present) {
    // A first byte has as many leading ones as its character has bytes; the others have one.
    const size_t ones = std::countl_one(static_cast<uint8_t>(text[text.size() - present]));
    if (ones == 1) continue;
    if (ones > present && ones <= kLongestCharacter) text.remove_suffix(present);
    break;
  }
  return text;
}

}  // namespace

Result<std::optional<StoredEntry>> NextEntry(const Context& context, LineReader& lines,
                                             const LineFilter& filter, Deadline stop) {
  while (true) {
    const std::optional<std::string_view> bytes = TRY(lines.Next());
    if (!bytes) return std::optional<StoredEntry>();
    TRY(context.Check());

    // The carriage return goes first, or it would hide a character cut short before it.
    const std::string_view line = WithoutUnfinishedCharacter(TrimRight(*bytes, "\r"));
    if (!utf8::IsValid(line)) return Error("a line of the log file is not valid UTF-8");

    Result<SyslogMessage> message = ParseSyslog(line);
    if (message && filter(*message)) return StoredEntry{std::move(*message), line};
    // Asked only after a line that did not pass, so each call moves on by at least one line even
    // when `stop` is already past.
    if (stop != kNoDeadline && std::chrono::steady_clock::now() >= stop) {
      return std::optional<StoredEntry>();
    }
  }
}

}  // namespace velmor::logs
