// The periodic jobs of the video manager, each with the period it runs at.

#pragma once

#include <array>

#include "base/periodic.h"

namespace velmor::video {

inline constexpr PeriodicJob kOnvifDiscovery{"ONVIF camera discovery", std::chrono::seconds(30)};
inline constexpr PeriodicJob kUvcDiscovery{"USB camera discovery", std::chrono::seconds(10)};
// Scheduled every minute.
inline constexpr PeriodicJob kIdleModelUnload{"idle model unload", std::chrono::minutes(1)};

inline constexpr std::array<const PeriodicJob*, 3> kPeriodicJobs = {
    &kOnvifDiscovery, &kUvcDiscovery, &kIdleModelUnload};

}  // namespace velmor::video
