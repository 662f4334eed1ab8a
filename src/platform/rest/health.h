// The record that every service answers on its health route.

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time.h"
#include "net/http/response.h"
#include "value/record.h"

namespace velmor {

struct HealthStatus {
  std::string state;
  std::optional<Time> start_time;
  std::optional<int64_t> start_time_unix;
  std::optional<std::string> uptime_string;
  std::optional<int64_t> uptime_seconds;

  static constexpr auto kFields =
      Fields(Field("ServiceState", &HealthStatus::state),
             Field("ServiceStartTime", &HealthStatus::start_time),
             Field("ServiceStartTimeUnix", &HealthStatus::start_time_unix),
             Field("ServiceUptimeString", &HealthStatus::uptime_string),
             Field("ServiceUptimeSeconds", &HealthStatus::uptime_seconds));
};

// When this process started, in the local zone, and the time since, to the nearest second.
Time StartTime();
std::chrono::seconds Uptime();

// "up", with this process's figures.
HealthStatus CurrentHealthStatus();

// "down" and four nulls, for a service that cannot be reached.
HealthStatus StatusDown();

// The handler of the route: `router.Get("/health", ServeHealth)`.
Result<http::Response> ServeHealth(http::Request& request);

}  // namespace velmor
