// The direction in which log files and their lines are read.

#pragma once

#include <cstdint>

namespace velmor::logs {

// Clients may also give any other number, which reads lines as kDesc does.
enum class Order : int32_t {
  kAsc = 0,   // Oldest first.
  kDesc = 1,  // Newest first.
};

}  // namespace velmor::logs
