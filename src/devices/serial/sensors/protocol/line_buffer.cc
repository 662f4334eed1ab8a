/*
 * Text after the last delimiter waits in `unfinished_` and is put before the next chunk, so a
 * delimiter split between two deliveries still counts.
 */
#include "devices/serial/sensors/protocol/line_buffer.h"

#include "base/text.h"

namespace velmor::sensors {

std::vector<std::string> LineBuffer::Feed(std::string_view chunk) {
  if (delimiter_.empty()) return {std::string(chunk)};

  std::vector<std::string> lines = Split(unfinished_.append(chunk), delimiter_);
  unfinished_ = std::move(lines.back());
  lines.pop_back();
  if (unfinished_.size() > kMaxUnfinished) unfinished_.clear();

  std::erase(lines, "");
  return lines;
}

}  // namespace velmor::sensors
