/*
 * Checks the options from end to end: files in a temporary folder, environment variables and
 * arguments go through HostConfiguration::Load and then FromConfiguration. The tests cover
 * fallbacks, the precedence of the sources and the inputs that must fail.
 */
#include "services/logs/settings/server_options.h"

#include "base/environment_testing.h"
#include "base/file.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

class ServerOptionsTest : public testing::Test {
 protected:
  Result<ServerConfigOptions> Load(const std::vector<std::string>& arguments) const {
    return ServerConfigOptions::FromConfiguration(
        TRY(HostConfiguration::Load(folder_.Path(), arguments)), {.logs_directory = "/logs"});
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(ServerOptionsTest, UnusableValuesLeaveTheDefaults) {
  const ServerConfigOptions options =
      MUST(Load({"NetworkPort=-1", "--NetworkAddress", "localhost", "LogsDirectory= ", "--last"}));
  EXPECT_EQ(options.ListenAddress(), "0.0.0.0:29456");
  EXPECT_EQ(options.OwnAddress(), "127.0.0.1:29456");
  EXPECT_EQ(options.LogFolder(), "/logs/lm");
}

TEST_F(ServerOptionsTest, EachSourceOverridesTheOneBefore) {
  // The service table is the weakest source and gives port 1. Each later source names a port one
  // higher, the four files 2 to 5, the variable 6 and the argument 7, so the result tells which
  // source won.
  const ScopedEnvironment service_table("VELMOR_LOGS_MANAGER_PORT", "1");
  const ScopedEnvironment environment("VELMOR_ENVIRONMENT", "Test");
  int port = 1;
  EXPECT_EQ(MUST(Load({})).network_port, port);

  for (const char* name :
       {"appsettings.json", "appsettings.Test.json", "VelmorLogsManager.settings.json",
        "VelmorLogsManager.settings.Test.json"}) {
    // The earlier files stay in place, so each new one has to override them. The spelling of the
    // key varies between the sources on purpose of the case-insensitive match.
    ASSERT_OK(WriteFile(folder_.Path(name), fmt::format(R"({{"networkPort": {}}})", ++port)));
    EXPECT_EQ(MUST(Load({})).network_port, port) << name;
  }

  const ScopedEnvironment variable("NETWORKPORT", "6");
  EXPECT_EQ(MUST(Load({})).network_port, 6);
  EXPECT_EQ(MUST(Load({"--networkport=7", "NetworkAddress=::1"})).OwnAddress(), "[::1]:7");
}

TEST_F(ServerOptionsTest, RefusesWhatCannotBeRead) {
  EXPECT_FALSE(Load({"ListenType=UDP"}));
  // Unlike a missing file, one that holds broken JSON is an error.
  ASSERT_OK(WriteFile(folder_.Path("appsettings.json"), "{"));
  EXPECT_FALSE(Load({}));
}

}  // namespace
}  // namespace velmor::logs
