#include "platform/rest/health.h"

#include "base/duration_text.h"
#include "platform/rest/replies.h"

namespace velmor {
namespace {

// The uptime is measured on the monotonic clock, since a hub often learns the time after it boots.
const auto kStartedOnWallClock = std::chrono::system_clock::now();
const auto kStarted = std::chrono::steady_clock::now();

}  // namespace

Time StartTime() { return (Time::FromUnix(0) + kStartedOnWallClock.time_since_epoch()).Local(); }

std::chrono::seconds Uptime() {
  return std::chrono::round<std::chrono::seconds>(std::chrono::steady_clock::now() - kStarted);
}

HealthStatus CurrentHealthStatus() {
  const std::chrono::seconds uptime = Uptime();
  return {"up", StartTime(), StartTime().Unix(), FormatDuration(uptime), uptime.count()};
}

HealthStatus StatusDown() { return {"down"}; }

Result<http::Response> ServeHealth(http::Request& /*request*/) {
  return JsonResponse(CurrentHealthStatus());
}

}  // namespace velmor
