#include "devices/analytics/configuration.h"

#include <gtest/gtest.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor::analytics {
namespace {

TEST(ConfigurationTest, ReadsTheFileOfTheEnvironmentOverTheDefaultsKeyByKey) {
  const installation::TestInstallation installation;
  const ScopedEnvironment environment("ENV", "dev");
  const ScopedEnvironment trigger_port("VELMOR_TRIGGER_MANAGER_PORT", "31450");
  const std::string folder = JoinPath(installation.Root(), "etc/loomix/lumbrack/conf");
  MUST(MakeFolders(folder));

  const Configuration defaults = Configuration::Load();
  EXPECT_EQ(defaults.listen.host, "");
  EXPECT_FALSE(defaults.listen.http_on);
  EXPECT_EQ(defaults.listen.http_port, 29298);
  EXPECT_EQ(defaults.trigger.port, 31450);
  EXPECT_EQ(defaults.database.ServersDsn(),
            "sqlite3/" + JoinPath(installation.Root(), "var/opt/loomix/lumbrack/db/ivarserver.db"));

  // The port out of range keeps its default; the rest applies, the level of the log excepted.
  MUST(WriteFile(JoinPath(folder, "config.dev.json"),
                 R"({"listen": {"HttpOn": true, "HttpsPort": 70000}, "Log": {"Level": "debug"},
                     "Db": {"Path": "/data", "BoundDbFileName": "b.db"}, "Trigger": {"Host": "h"}})"));
  MUST(WriteFile(JoinPath(folder, "config.json"), R"({"Trigger": {"Host": "not this one"}})"));
  const Configuration read = Configuration::Load();
  EXPECT_TRUE(read.listen.http_on);
  EXPECT_EQ(read.listen.https_port, defaults.listen.https_port);
  EXPECT_EQ(read.log.level, "INFO");
  EXPECT_EQ(read.database.BindingsDsn(), "sqlite3//data/b.db");
  EXPECT_EQ(read.trigger.host, "h");
  EXPECT_EQ(read.trigger.port, 31450);
}

}  // namespace
}  // namespace velmor::analytics
