/*
 * Builds a page by walking the files in listing order from the one that the cursor names, skipping
 * the lines already consumed and collecting entries that pass the filter. The page ends when it is
 * full, the files run out, the line budget is spent or the search time is over. The place reached
 * then becomes the next cursor.
 */
#include "services/logs/paging/pager.h"

#include <algorithm>

namespace velmor::logs {

LogFilePager::LogFilePager(std::vector<LogFileMetadata> files, Order order, LineFilter filter,
                           Duration search_time)
    : files_(std::move(files)),
      order_(order),
      filter_(std::move(filter)),
      search_time_(search_time) {
  // A position cannot tell apart two files of one name in different folders; the first counts.
  const auto repeats = std::ranges::unique(files_, {}, &LogFileMetadata::Slot);
  // Only neighbouring repeats are found, which is enough because sorting puts equal slots side by
  // side. If both files stayed, a cursor made in the second would lead back to the first.
  files_.erase(repeats.begin(), repeats.end());
}

Result<LogFilePage> LogFilePager::GetPage(const Context& context,
                                          const std::optional<LogPageCursor>& start,
                                          uint32_t size) const {
  LogFilePage page;
  auto file = start ? FindStartingFile(start->Slot()) : files_.begin();
  if (size == 0 || file == files_.end()) return page;

  // The offset belongs to the file it was made in. When the search landed on a later file, that
  // one is read from its first line.
  uint32_t line_offset = start && start->Slot() == file->Slot() ? start->line_offset : 0;
  uint64_t lines_read = 0;
  const Deadline stop = DeadlineAfter(search_time_);
  while (file != files_.end() && page.items.size() < size && lines_read < kLineBudget) {
    const std::unique_ptr<LineReader> lines = TRY(LineReader::Open(file->path, order_));
    TRY(lines->SkipLines(line_offset));
    TRY(Fill(context, *lines, size, stop, page.items));

    // LinesRead includes the skipped lines, so it can serve as the next offset unchanged, and
    // skipped lines use up the budget too.
    lines_read += lines->LinesRead();
    // Must be set before `file` moves on, as the next file starts at 0. A page that fills before
    // the end is noticed stays in this file, even with an offset equal to its line count.
    line_offset = lines->AtEnd() ? 0 : lines->LinesRead();
    if (lines->AtEnd()) {
      ++file;
    } else if (page.items.size() < size) {
      break;  // The search has had its time.
    }
  }

  const auto delivered = static_cast<uint32_t>(page.items.size());
  page.total_filtered_lines_in_result = static_cast<int32_t>(delivered);
  if (file != files_.end()) {
    // The index runs on over the pages: after two pages of 5 entries it is 10.
    page.next_cursor = {
        {.logger = start ? start->logger : file->logger,
         .file_date = file->day_of_log,
         .file_rollover = file->rollover_number,
         .line_offset = line_offset,
         .filtered_line_index = (start ? start->filtered_line_index : 0) + delivered}};
  }
  return page;
}

LogFilePager::FileIterator LogFilePager::FindStartingFile(const FileSlot& slot) const {
  if (order_ == Order::kAsc) {
    // The binary search needs ascending slots, so only this order can use it; it yields the first
    // file at or after the slot. The descending search below wants an exact match and otherwise
    // gives end().
    return std::ranges::lower_bound(files_, slot, {}, &LogFileMetadata::Slot);
  }
  return std::ranges::find(files_, slot, &LogFileMetadata::Slot);
}

Status LogFilePager::Fill(const Context& context, LineReader& lines, uint32_t size, Deadline stop,
                          std::vector<SyslogMessage>& items) const {
  while (items.size() < size) {
    std::optional<StoredEntry> entry = TRY(NextEntry(context, lines, filter_, stop));
    if (!entry) break;
    items.push_back(std::move(entry->message));
    // The clock is checked after the entry is kept, so even a page with no time left delivers what
    // it found and moves on.
    if (std::chrono::steady_clock::now() >= stop) break;
  }
  return {};
}

}  // namespace velmor::logs
