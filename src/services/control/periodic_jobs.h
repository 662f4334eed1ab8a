// The periodic jobs of the control manager, each with the period it runs at unless a setting says
// otherwise. All run through the manager's scheduler.

#pragma once

#include <array>

#include "base/periodic.h"

namespace velmor::control {

inline constexpr PeriodicJob kSendingStatus{"sending status", std::chrono::minutes(1)};
inline constexpr PeriodicJob kIdentifierMapping{"id-name mapping", std::chrono::minutes(5)};
inline constexpr PeriodicJob kMaintenance{"maintenance", std::chrono::hours(24)};

inline constexpr std::array<const PeriodicJob*, 3> kPeriodicJobs = {
    &kSendingStatus, &kIdentifierMapping, &kMaintenance};

}  // namespace velmor::control
