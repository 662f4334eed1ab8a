// How much memory this process holds, for watchdogs and benchmarks.

#pragma once

#include <cstdint>

namespace velmor {

// The bytes of this process that are in memory now; 0 when the kernel does not say.
int64_t ResidentBytes();

}  // namespace velmor
