// The periodic jobs of the administration service, each with the period it runs at unless a
// setting says otherwise. All run through the service's scheduler.

#pragma once

#include <array>

#include "base/periodic.h"

namespace velmor::admin {

inline constexpr PeriodicJob kLogRollover{"log rollover", std::chrono::hours(24)};
inline constexpr PeriodicJob kAcmeCertificates{"ACME certificates", std::chrono::hours(24)};
inline constexpr PeriodicJob kHubStatus{"hub status", std::chrono::minutes(1)};
inline constexpr PeriodicJob kSensorPush{"sensor push", std::chrono::minutes(1)};
// On a database server: closes the links that stood idle, every half of their idle time.
inline constexpr PeriodicJob kSqlPoolSweep{"SQL connection pool sweep", std::chrono::minutes(1)};

inline constexpr std::array<const PeriodicJob*, 5> kPeriodicJobs = {
    &kLogRollover, &kAcmeCertificates, &kHubStatus, &kSensorPush, &kSqlPoolSweep};

}  // namespace velmor::admin
