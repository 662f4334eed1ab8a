// A position in the listing of a logger's entries, and the token in which a client carries it.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/logs/dates/day.h"
#include "services/logs/logging/file_name.h"
#include "value/record.h"

namespace velmor::logs {

struct LogPageCursor {
  std::optional<std::string> logger;
  Day file_date;
  uint32_t file_rollover = 0;
  uint32_t line_offset = 0;          // Lines consumed, from the end that the listing starts at.
  uint32_t filtered_line_index = 0;  // Entries delivered by the earlier pages.

  FileSlot Slot() const { return {file_date, file_rollover}; }

  bool operator==(const LogPageCursor&) const = default;

  static constexpr auto kFields =
      Fields(Field("logger", &LogPageCursor::logger), Field("fileDate", &LogPageCursor::file_date),
             Field("fileRollover", &LogPageCursor::file_rollover),
             Field("lineOffset", &LogPageCursor::line_offset),
             Field("filteredLineIndex", &LogPageCursor::filtered_line_index));
};

// A cursor as documents hold it: a text of base64. The token is opaque but no secret, and nothing
// vouches for it; whatever decodes to a cursor is one.
struct LogPageCursorWrapper {
  std::string Encode() const;

  // Fails with "failed to decode Log Cursor", which wraps the cause.
  static Result<LogPageCursor> Decode(std::string_view token);

  Status ReadFrom(const Input& input);
  void WriteTo(Output& output) const;

  LogPageCursor cursor;
};

}  // namespace velmor::logs
