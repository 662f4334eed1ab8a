// What a client asks of the legacy lines: which entries of one day, in what order and form.

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/pattern.h"
#include "services/logs/api/binding.h"
#include "services/logs/api/selectors.h"
#include "services/logs/syslog/message.h"

namespace velmor::logs {

struct LegacyLinesArguments {
  std::string logger;
  std::optional<uint32_t> limit;
  std::optional<uint32_t> offset;
  std::optional<std::string> encoding_format;
  std::optional<TimeOfDay> start_time;
  std::optional<Day> start_date;
  std::optional<TimeOfDay> end_time;
  std::optional<Duration> timezone;
  std::optional<std::string> minimum_log_level;
  std::optional<std::string> ordering;
  std::optional<std::string> message_content_regex;
  std::optional<std::string> action_name;
  std::optional<std::string> request_id;
  std::optional<std::string> log_format;

  Bindings Bind();
};

struct LegacyLogLinesFilter {
  // By default the first 50 entries from Info up of the day of `now`, at its offset, as rows of
  // text. The errors are worded for the client.
  static Result<LegacyLogLinesFilter> FromParts(const LegacyLinesArguments& arguments,
                                                const Time& now);

  bool operator()(const SyslogMessage& entry) const;

  std::string logger;  // A pattern.
  uint32_t limit = 0;
  uint32_t offset = 0;                     // Matching entries to pass over.
  std::optional<Pattern> message_content;  // An entry without a message passes.
  std::optional<std::string> action_name;
  std::optional<std::string> request_id;

  // Both ends, and the level itself, are included.
  Time start_date;
  Time end_date;
  Level minimum_log_level = Level::kInfo;

  Order ordering = Order::kAsc;
  LegacyLogResponseFormat response_format = LegacyLogResponseFormat::kText;
  LogFormat log_format = LogFormat::kLegacy;
};

}  // namespace velmor::logs
