#include "services/admin/host/host_paths.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/program_path.h"
#include "platform/installation/installation_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

TEST(HostPathsTest, FollowTheRootAndTheirSettings) {
  const installation::TestInstallation installation;
  const std::string& root = installation.Root();
  const ScopedEnvironment bin("BINDIR", "/srv/scripts");
  const ScopedEnvironment certificates("COORDINATOR_CERT_DIR", "/srv/cert");
  EXPECT_EQ(BinDir(), "/srv/scripts");
  EXPECT_EQ(HostPath("etc/crontab"), root + "/host-root/etc/crontab");
  EXPECT_EQ(LoomixDir(), root + "/host-root/home/velmor/loomixrepo4");
  EXPECT_EQ(CmConfDir(), CmDataDir());
  EXPECT_EQ(CmDataDir(), root + "/var/opt/loomix/resolan");
  EXPECT_EQ(CoordCertDir(), "/srv/cert");
  EXPECT_EQ(CoordConfFile(), root + "/etc/opt/coordinator/cert/config.json");
  EXPECT_EQ(WcmConfFilepath(), root + "/etc/loomix/marbeck/conf/wcm.config");
  EXPECT_EQ(BleConfFilepath(), root + "/etc/loomix/wembrel/config/BleConfig.json");
  EXPECT_EQ(IdmapLayoutJSONFilepath(), root + "/var/opt/loomix/doverin/devices/idmapLayout.json");
  EXPECT_EQ(SystemdUnitDir(), root + "/lib/systemd/system");

  const ScopedEnvironment unset("BINDIR", "");
  EXPECT_EQ(BinDir(), MUST(ProgramFolder()));
  const ScopedEnvironment default_certificates("COORDINATOR_CERT_DIR", std::nullopt);
  EXPECT_EQ(CoordCertDir(), root + "/etc/opt/coordinator/cert");

  ASSERT_OK(PrepareHostPaths());
  EXPECT_TRUE(FolderExists(CmConfDir()));
  ASSERT_OK(WriteFile(JoinPath(CmConfDir(), "shutdown.conf"), ""));
  EXPECT_TRUE(FileExists(JoinPath(CmDataDir(), "shutdown.conf")));
}

}  // namespace
}  // namespace velmor::admin
