// The periodic jobs of the logs manager, each with the period it runs at.

#pragma once

#include <array>

#include "base/periodic.h"

namespace velmor::logs {

inline constexpr PeriodicJob kConfigurationWatch{"logging configuration watch",
                                                 std::chrono::seconds(1)};

inline constexpr std::array<const PeriodicJob*, 1> kPeriodicJobs = {&kConfigurationWatch};

}  // namespace velmor::logs
