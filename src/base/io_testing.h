// Writers for tests.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace velmor {

// Keeps each write apart, so that a test sees what left before a stream ended, and in what pieces.
class WriteLog final : public Writer {
 public:
  Status Write(std::string_view data) override {
    writes.emplace_back(data);
    return {};
  }

  std::vector<std::string> writes;
};

}  // namespace velmor
