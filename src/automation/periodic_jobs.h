// The periodic jobs that every program which runs actions has (the trigger manager, the action
// manager and the app service), each with the period it runs at. The timers of triggers are the
// user's, and fire as their own settings say.

#pragma once

#include <array>

#include "base/periodic.h"

namespace velmor::action {

inline constexpr PeriodicJob kSqlPoolSweep{"SQL connection pool sweep", std::chrono::seconds(10)};

inline constexpr std::array<const PeriodicJob*, 1> kPeriodicJobs = {&kSqlPoolSweep};

}  // namespace velmor::action
