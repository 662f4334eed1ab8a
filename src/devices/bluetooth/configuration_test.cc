#include "devices/bluetooth/configuration.h"

#include <sys/stat.h>
#include <unistd.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "support/expect.h"

namespace velmor::ble {
namespace {

TEST(ShippedConfigTest, AddsTheTopLevelMembersThatTheFileLacks) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string shipped = folder.Path("shipped.json");
  const std::string used = folder.Path("BleConfig.json");
  MUST(WriteFile(shipped, R"({"Log": {"Level": "info"}, "Listen": {"HttpOn": true, "HttpPort": 1},
                              "ContinuousScanEnabled": false})"));

  const struct {
    std::optional<std::string> before;
    std::optional<std::string> after;  // None: the merge fails and leaves the file.
  } cases[] = {
      {R"({"ContinuousScanEnabled": true})",
       R"({"ContinuousScanEnabled":true,"Listen":{"HttpOn":true,"HttpPort":1},)"
       R"("Log":{"Level":"info"}})"},
      {R"({"Listen": {"HttpsPort": 30000}, "z": [1, {"b": 1, "a": 2}]})",
       R"({"ContinuousScanEnabled":false,"Listen":{"HttpsPort":30000},"Log":{"Level":"info"},)"
       R"("z":[1,{"a":2,"b":1}]})"},
      {"not json", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& [before, after] : cases) {
    MUST(WriteFile(used, *before));
    const Status merged = MergeShippedConfig(shipped, used);
    EXPECT_EQ(merged.has_value(), after.has_value()) << *before;
    EXPECT_EQ(MUST(ReadFile(used)), after.value_or(*before));
  }

  MUST(Remove(used));
  MUST(MergeShippedConfig(shipped, used));
  EXPECT_EQ(MUST(ReadFile(used)), MUST(ReadFile(shipped)));
  MUST(MergeShippedConfig(shipped, folder.Path("absent/BleConfig.json")));
  EXPECT_FALSE(PathExists(folder.Path("absent")));
}

// The administration service writes the configuration folder too: a pipe at the file's name must
// not hold the merge, and a link there, dangling or not, must not lead it to write another file.
TEST(ShippedConfigTest, NeitherAPipeNorALinkAtTheFilesNameIsMergedInto) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  const std::string shipped = folder.Path("shipped.json");
  const std::string used = folder.Path("BleConfig.json");
  const std::string outside = folder.Path("outside.json");
  MUST(WriteFile(shipped, R"({"ContinuousScanEnabled": false})"));

  ASSERT_EQ(symlink(outside.c_str(), used.c_str()), 0);
  EXPECT_FALSE(MergeShippedConfig(shipped, used));
  EXPECT_FALSE(PathExists(outside));
  MUST(WriteFile(outside, "{}"));
  EXPECT_FALSE(MergeShippedConfig(shipped, used));
  EXPECT_EQ(MUST(ReadFile(outside)), "{}");

  MUST(Remove(used));
  ASSERT_EQ(mkfifo(used.c_str(), 0600), 0);
  EXPECT_FALSE(MergeShippedConfig(shipped, used));
}

TEST(ConfigurationTest, ReadsTheFileOfTheEnvironmentOverTheDefaults) {
  const TemporaryFolder root = MUST(TemporaryFolder::Create());
  const ScopedEnvironment moved("LOOMIX_ROOT", root.Path());
  const ScopedEnvironment environment("ENV", "dev");
  const Configuration defaults;
  MUST(MakeFolders(defaults.config.file.path));
  MUST(
      WriteFile(JoinPath(defaults.config.file.path, "BleConfig.dev.json"),
                R"({"Listen": {"HttpsPort": 30000, "HttpOn": "yes"}, "Log": {"Level": "debug"}})"));

  const Configuration configuration = Configuration::Load();
  EXPECT_EQ(configuration.listen.https_port, 30000);
  EXPECT_FALSE(configuration.listen.http_on);
  EXPECT_EQ(configuration.listen.host, defaults.listen.host);
  EXPECT_EQ(configuration.database.FilePath(),
            root.Path("var/opt/loomix/wembrel/db/wembrel_reg.db"));
  EXPECT_EQ(configuration.log.file_name, "wembrel-%s.log");
}

}  // namespace
}  // namespace velmor::ble
