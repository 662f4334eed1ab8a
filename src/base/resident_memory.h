// How much memory this process holds, for watchdogs and benchmarks.

#pragma once

#include <cstdint>

#include "base/result.h"

namespace velmor {

// The bytes of this process that are in memory now; 0 when the kernel does not say.
int64_t ResidentBytes();

// The most bytes that have been in memory at once since the start or the last ResetPeakResident(),
// as the kernel counts them; 0 when it does not say.
int64_t PeakResidentBytes();

// Starts the count of PeakResidentBytes() again from what is in memory now.
Status ResetPeakResident();

}  // namespace velmor
