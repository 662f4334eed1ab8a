// A trigger manager in a temporary installation, on a test clock. Name
// `automation_triggers_testing` in TEST_DEPS to use it.

#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <string>
#include <string_view>

#include "automation/triggers/manager.h"
#include "automation/triggers/requests/transport_testing.h"
#include "base/clock_testing.h"
#include "platform/installation/installation_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::triggers {

struct TestReading {
  Value Record() const;

  std::string layer = "A";
  std::string data = "1";
  std::string timestamp = "2024-01-01T12:00:00Z";
  std::string device = "device";
  std::string type = "int";
};

class ManagerFixture : public testing::Test {
 protected:
  // Writes a file below the installation's data folder.
  static void WriteData(std::string_view name, std::string_view content);

  // Writes the trigger "t", whose action is "act", with further JSON members.
  static void WriteTrigger(std::string_view subfolder, std::string_view members);

  // Replaces the manager, if there is one.
  void Start(RequestLimits limits = {}, Duration longest_evaluation = kLongestEvaluation);

  // Posts a reading, and tells whether a trigger fired on it.
  bool Fires(const TestReading& reading);

  int CountInLog(std::string_view part) const;

  installation::TestInstallation installation_;
  log::CapturedLog log_;
  TestClock clock_;
  RecordedActions actions_;
  std::unique_ptr<Manager> manager_;
};

// A condition that is met by the integer 1 on `layer`, with further JSON members.
std::string IsOne(std::string_view layer, std::string_view members = R"("DeviceIDs":[])");

}  // namespace velmor::triggers
