// The health check of the logs manager. Unlike the other daemons' it does real work, and answers
// with a record of its own.

#pragma once

#include "base/time.h"
#include "services/logs/api/route.h"
#include "services/logs/health/test_log.h"

namespace velmor::logs {

// Answers "up" when a test entry reaches its file in time, else "down". Made as the manager
// starts, at `start_time`: its uptime is counted on the monotonic clock from then.
Endpoint HealthEndpoint(TestSyslogger tester, Time start_time);

}  // namespace velmor::logs
