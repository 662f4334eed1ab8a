// Tests the ingestion from end to end: sends an entry to the process's own listener, and looks for
// it in the file that it should have reached.

#pragma once

#include <string>

#include "services/logs/api/route.h"
#include "services/logs/logging/logger.h"
#include "services/logs/settings/server_options.h"
#include "services/logs/syslog/message.h"
#include "value/record.h"

namespace velmor::logs {

struct TestLogResult {
  std::string message_id;
  bool found = false;

  static constexpr auto kFields =
      Fields(Field("messageId", &TestLogResult::message_id), Field("found", &TestLogResult::found));
};

// A cheap handle for any thread. The options and the router must outlive it.
class TestSyslogger {
 public:
  TestSyslogger(const ServerConfigOptions& options, LogRouter& router)
      : options_(&options), router_(&router) {}

  // Sends `entry` with a new message id, the present time and the source "TestSyslog". Takes at
  // least the test wait, and fails only when the entry cannot be sent.
  Result<TestLogResult> SendTestLog(SyslogMessage entry) const;

 private:
  Result<bool> ContainsMessageId(const Day& day, std::string_view message_id) const;

  const ServerConfigOptions* options_;
  LogRouter* router_;
};

// Tests with the syslog message in the request's body.
Endpoint TestLogEndpoint(TestSyslogger tester);

}  // namespace velmor::logs
