// Cuts the entries of one logger into pages. Nothing is kept between pages: the position travels
// with the client.

#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"
#include "base/pattern.h"
#include "services/logs/files/log_folder.h"
#include "services/logs/files/stored_entry.h"
#include "services/logs/paging/cursor.h"
#include "services/logs/syslog/message_json.h"

namespace velmor::logs {

struct LogFilePage {
  std::optional<LogPageCursorWrapper> next_cursor;  // Absent when the data has ended.
  int32_t total_filtered_lines_in_result = 0;       // Of this page alone.
  std::vector<SyslogMessage> items;

  static constexpr auto kFields =
      Fields(Field("nextCursor", &LogFilePage::next_cursor),
             Field("totalFilteredLinesInResult", &LogFilePage::total_filtered_lines_in_result),
             Field("items", &LogFilePage::items));
};

class LogFilePager {
 public:
  // A page that has read this many lines moves on to no further file, even if it is not full.
  static constexpr uint64_t kLineBudget = 10'000;

  // `files` are those of one logger, sorted in `order`, which is kAsc or kDesc. A page that has
  // searched for `search_time` ends at the line it has reached, even if it is not full, since the
  // filter may hold a pattern from outside.
  LogFilePager(std::vector<LogFileMetadata> files, Order order, LineFilter filter,
               Duration search_time = Pattern::kLongestSearch);

  // Up to `size` entries from `start`, or else from the beginning. When the file of `start` is
  // gone, a listing oldest first goes on with the next and one newest first ends. Every page reads
  // one line at least, so that following the next positions comes to the end.
  Result<LogFilePage> GetPage(const Context& context, const std::optional<LogPageCursor>& start,
                              uint32_t size) const;

 private:
  using FileIterator = std::vector<LogFileMetadata>::const_iterator;

  FileIterator FindStartingFile(const FileSlot& slot) const;

  // Adds entries until there are `size`, the lines run out or `stop` has passed.
  Status Fill(const Context& context, LineReader& lines, uint32_t size, Deadline stop,
              std::vector<SyslogMessage>& items) const;

  std::vector<LogFileMetadata> files_;
  Order order_;
  LineFilter filter_;
  Duration search_time_;
};

}  // namespace velmor::logs
