/*
 * Turns the arguments of a request for legacy lines into a filter, and tests entries against it.
 * FromParts fills in defaults and returns the first error it meets, so that the call operator
 * works on parsed values and has no failure to report.
 */
#include "services/logs/legacy/filter.h"

#include "base/text.h"

namespace velmor::logs {
namespace {

constexpr uint32_t kDefaultLimit = 50;

Result<std::optional<Pattern>> CompileContentPattern(std::string_view text) {
  text = TrimSpace(text);
  // Blank text sets no pattern, so the message is then not tested at all.
  if (text.empty()) return std::nullopt;

  // The prefix lets a dot match line ends too, so that a pattern can reach across the lines of one
  // message.
  Result<Pattern> pattern = Pattern::Compile(fmt::format("(?s){}", text));
  if (!pattern) return Error("invalid regex pattern");
  return std::move(*pattern);
}

}  // namespace

Bindings LegacyLinesArguments::Bind() {
  return {{"logger", &logger},
          {"size", &limit},
          {"next", &offset},
          {"format", &encoding_format},
          {"time", &start_time},
          {"date", &start_date},
          {"to", &end_time},
          {"tz", &timezone},
          {"level", &minimum_log_level},
          {"order", &ordering},
          {"query", &message_content_regex},
          {"actionname", &action_name},
          {"requestid", &request_id},
          {"logformat", &log_format}};
}

Result<LegacyLogLinesFilter> LegacyLogLinesFilter::FromParts(const LegacyLinesArguments& arguments,
                                                             const Time& now) {
  LegacyLogLinesFilter filter{.logger = arguments.logger,
                              .limit = arguments.limit.value_or(kDefaultLimit),
                              .offset = arguments.offset.value_or(0),
                              .action_name = arguments.action_name,
                              .request_id = arguments.request_id};
  filter.log_format = TRY(ParseLogFormat(arguments.log_format.value_or("legacy")));
  filter.response_format = TRY(ParseResponseFormat(arguments.encoding_format.value_or("text")));
  filter.ordering = TRY(ParseOrder(arguments.ordering.value_or("asc")));
  filter.minimum_log_level = TRY(ParseLevel(arguments.minimum_log_level.value_or("info")));

  const Day day = arguments.start_date.value_or(Day::Of(now));
  const Duration offset = arguments.timezone.value_or(now.Offset() * 1s);
  const TimeOfDay start = arguments.start_time.value_or(TimeOfDay{0s});
  const TimeOfDay end = arguments.end_time.value_or(TimeOfDay{kLastSecondOfDay});
  // Both times are read at the same offset: 08:00 at +02:00 becomes 06:00 UTC. An end before the
  // start is no error, but then no entry passes.
  filter.start_date = TRY(day.AtOffset(start.since_midnight, offset));
  filter.end_date = TRY(day.AtOffset(end.since_midnight, offset));

  filter.message_content = TRY(CompileContentPattern(arguments.message_content_regex.value_or("")));
  return filter;
}

bool LegacyLogLinesFilter::operator()(const SyslogMessage& entry) const {
  const std::optional<Time>& time = entry.header.timestamp;
  // An entry without a time stamp cannot be placed in the range and never passes.
  if (!time || *time < start_date || *time > end_date) return false;
  if (entry.GetLevel() < minimum_log_level) return false;

  // The pattern comes after the cheap tests of time and level, so it runs only on entries that
  // passed both.
  return (!message_content || !entry.message || message_content->Matches(*entry.message)) &&
         entry.MatchesDaemonField(kActionIdParameter, action_name) &&
         entry.MatchesDaemonField(kExecutionIdParameter, request_id);
}

}  // namespace velmor::logs
