// Reads the lines of a log file from either end, in constant memory and without copying them.

#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "services/logs/files/order.h"

namespace velmor::logs {

// The file may grow meanwhile; it is read as long as it was when opened, and read backwards its
// empty lines do not count. Only a regular file is opened, and not through a link: the folder may
// be shared with the managers' containers.
class LineReader {
 public:
  // Reads forwards for Order::kAsc and backwards for any other value.
  static Result<std::unique_ptr<LineReader>> Open(const std::string& path, Order order);

  virtual ~LineReader() = default;

  // The next line without its line feed, or nothing at the end. The view lasts until the next
  // call. Fails on a line of more than kMaxLineSize bytes.
  virtual Result<std::optional<std::string_view>> Next() = 0;

  // The position in the file, from 1, of the line last given. Backwards this is worked out from
  // the number of line feeds, so the first call costs a pass over the whole file.
  virtual Result<uint32_t> LineNumber() = 0;

  // Passes over `count` lines, or as many as there are.
  Status SkipLines(uint32_t count);

  // The number of lines given or passed over.
  uint32_t LinesRead() const { return lines_read_; }

  // Whether the reader has met the end. Forwards it has not after a last line that is ended by a
  // line feed: more may be appended.
  bool AtEnd() const { return at_end_; }

 protected:
  uint32_t lines_read_ = 0;
  bool at_end_ = false;
};

}  // namespace velmor::logs
