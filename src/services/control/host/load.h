// How busy the machine is, as the kernel tells it below /proc.

#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace velmor::control {

// Percentages of the time since the boot that was spent in user, nice, system or idle mode.
struct CpuShares {
  double user = 0;
  double system = 0;
};

// In bytes. What holds buffers and caches does not count as used.
struct MemoryUsage {
  uint64_t available = 0;
  uint64_t used = 0;
};

Result<CpuShares> ReadCpuShares(std::string_view path = "/proc/stat");
Result<MemoryUsage> ReadMemoryUsage(std::string_view path = "/proc/meminfo");

}  // namespace velmor::control
