/*
 * Checks health by sending a test entry through the log service and looking for it in its file, so
 * a reply takes at least the tester's wait. The endpoint fixes its start on the monotonic clock
 * once, and each request measures the uptime from there.
 */
#include "services/logs/health/health.h"

#include <unistd.h>

#include "base/clock.h"
#include "base/host_name.h"
#include "base/text.h"
#include "services/logs/api/replies.h"

namespace velmor::logs {
namespace {

constexpr uint8_t kLocal5Facility = 21;

// A record of one field, so that the state is nested in the JSON: {"serviceState": {"value":
// "up"}}.
struct ServiceStatus {
  std::string value;

  static constexpr auto kFields = Fields(Field("value", &ServiceStatus::value));
};

struct HealthStatus {
  ServiceStatus service_state;
  int64_t service_start_time_unix = 0;
  int64_t service_uptime_seconds = 0;

  // The uptime is listed twice from one member, as quoted text and as a number.
  static constexpr auto kFields =
      Fields(Field("serviceState", &HealthStatus::service_state),
             Field("serviceStartTimeUnix", &HealthStatus::service_start_time_unix),
             Field("serviceUptimeString", &HealthStatus::service_uptime_seconds).Quoted(),
             Field("serviceUptimeSeconds", &HealthStatus::service_uptime_seconds));
};

// The message id, the time and the app name are missing here because SendTestLog() sets them. The
// host name ends before its first dot: "node1.lan" becomes "node1".
SyslogMessage HealthTestEntry() {
  return {.facility = kLocal5Facility,
          .severity = LevelToSeverity(Level::kInfo),
          .header = {.host_name = std::string(Cut(HostName(), ".").before),
                     .process_id = std::to_string(getpid())},
          .message = "Service Health Check Test Log Event"};
}

// `started` is the start on the monotonic clock, which a step of the wall clock does not move.
Result<http::Response> HandleHealthCheck(const TestSyslogger& tester, const Time& start_time,
                                         Duration started) {
  // A test that cannot be sent is an error of the request; "down" means that it was sent and not
  // found.
  const TestLogResult test = TRY(tester.SendTestLog(HealthTestEntry()));
  // Dividing by 1s drops the fraction: 90.7 seconds are given as 90.
  return JsonReply(
      HealthStatus{.service_state = {test.found ? "up" : "down"},
                   .service_start_time_unix = start_time.Unix(),
                   .service_uptime_seconds = (Clock::System().Elapsed() - started) / 1s});
}

}  // namespace

// The time since `start_time` is taken off the monotonic clock's reading. If that shows 500 s and
// the start was 2 s ago, `started` is 498 s, and a check at 560 s reports 62.
Endpoint HealthEndpoint(TestSyslogger tester, Time start_time) {
  // Made as the manager starts, when the wall clock has had no time to be set.
  const Duration started = Clock::System().Elapsed() - (Time::Now() - start_time);
  return {{{http::kOk, kJsonType}}, [tester, start_time, started](http::Request&) {
            return HandleHealthCheck(tester, start_time, started);
          }};
}

}  // namespace velmor::logs
