#include "services/admin/system/maintenance.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/host/host_paths.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(TimeOfDayTest, TakesAnHourOfOneOrTwoDigitsAndAMinuteOfTwo) {
  const struct {
    std::string_view text;
    std::optional<std::string> formatted;
  } cases[] = {{"7:05", "07:05"},       {"00:00", "00:00"},      {"23:59", "23:59"},
               {"24:00", std::nullopt}, {"7:5", std::nullopt},   {"007:05", std::nullopt},
               {"12:60", std::nullopt}, {"", std::nullopt},      {"12", std::nullopt},
               {"-1:00", std::nullopt}, {" 7:05", std::nullopt}, {"7:05:00", std::nullopt}};
  for (const auto& [text, formatted] : cases) {
    const Result<TimeOfDay> time = ParseTimeOfDay(text);
    EXPECT_EQ(time ? std::optional(FormatTimeOfDay(*time)) : std::nullopt, formatted) << text;
  }
}

class ZigbeeVersionsTest : public ::testing::Test {
 protected:
  // The version script prints `output` and ends with `status`.
  ZigbeeVersionsRun Run(std::string_view output, int status) {
    const std::string script = JoinPath(scripts_, "zigbee_version.sh");
    EXPECT_OK(MakeFolders(scripts_));
    EXPECT_OK(WriteFile(script, fmt::format("#!/bin/sh\nprintf '{}'\nexit {}\n", output, status)));
    EXPECT_OK(SetMode(script, 0755));
    return ListZigbeeVersions({});
  }

  const installation::TestInstallation installation_;
  const std::string scripts_ = JoinPath(installation_.Root(), "opt/loomix");
  const ScopedEnvironment bin_dir_{"BINDIR", scripts_};
};

TEST_F(ZigbeeVersionsTest, NamesPickTheVersionsAndErrorWordsBecomeAdvice) {
  ZigbeeVersionsRun run = Run("latest:1.3.2.0\\nzigbee:1.3.0.0\\nnoise\\nzigbee-latest:9\\n", 0);
  EXPECT_OK(run.status);
  EXPECT_EQ(run.versions.latest, "9");  // A name with both words sets the latest alone.
  EXPECT_EQ(run.versions.installed, "1.3.0.0");
  EXPECT_EQ(run.versions.suggestion, "");

  run = Run("ERROR: ERR_NO_RESPONSE\\n", 1);
  EXPECT_OK(run.status);
  EXPECT_EQ(run.versions.latest, "N/A");
  EXPECT_EQ(run.versions.installed, "N/A");
  EXPECT_EQ(run.versions.suggestion, "ERR_NO_RESPONSE");

  run = Run("broken\\n", 3);
  EXPECT_EQ(ErrorText(run.status), "exit status 3");
  EXPECT_EQ(run.versions.latest, "");
  EXPECT_EQ(run.output, "broken\n");

  // A script that succeeds without a latest version leaves it empty, which the route refuses.
  EXPECT_EQ(Run("zigbee:1.3.0.0\\n", 0).versions.latest, "");
}

}  // namespace
}  // namespace velmor::admin
