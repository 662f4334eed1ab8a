// Cuts the bytes that a port delivers into the texts between a delimiter.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::sensors {

class LineBuffer {
 public:
  // An unfinished line that is longer than this is thrown away.
  static constexpr size_t kMaxUnfinished = 256;

  // Without a delimiter every delivery is one line.
  explicit LineBuffer(std::string delimiter) : delimiter_(std::move(delimiter)) {}

  // The lines that `chunk` completes, empty ones left out.
  std::vector<std::string> Feed(std::string_view chunk);

 private:
  std::string delimiter_;
  std::string unfinished_;
};

}  // namespace velmor::sensors
