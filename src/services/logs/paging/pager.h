// Cuts the entries of one logger into pages. Nothing is kept between pages: the position travels
// with the client.

#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/context.h"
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

  // `files` are those of one logger, sorted in `order`, which is kAsc or kDesc.
  LogFilePager(std::vector<LogFileMetadata> files, Order order, LineFilter filter);

  // Up to `size` entries from `start`, or else from the beginning. When the file of `start` is
  // gone, a listing oldest first goes on with the next and one newest first ends.
  Result<LogFilePage> GetPage(const Context& context, const std::optional<LogPageCursor>& start,
                              uint32_t size) const;

 private:
  using FileIterator = std::vector<LogFileMetadata>::const_iterator;

  FileIterator FindStartingFile(const FileSlot& slot) const;

  // Adds entries until there are `size` or the lines run out.
  Status Fill(const Context& context, LineReader& lines, uint32_t size,
              std::vector<SyslogMessage>& items) const;

  std::vector<LogFileMetadata> files_;
  Order order_;
  LineFilter filter_;
};

}  // namespace velmor::logs
