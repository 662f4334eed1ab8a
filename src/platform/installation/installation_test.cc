/*
 * Tests the service table, paths, secrets and hub settings through the environment variables and
 * files they are read from. Scoped variables set an override for one block, and TestInstallation
 * moves the root to a temporary folder with new secrets before a test writes below ConfigPath().
 * Secrets stay in memory for the life of the process under their full path, so it is the new
 * folder that keeps one test from seeing the secrets of another.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/path.h"
#include "platform/installation/hub_settings.h"
#include "platform/installation/installation_testing.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "platform/installation/services.h"
#include "support/expect.h"

namespace velmor::installation {
namespace {

using testing::HasSubstr;

TEST(ServicesTest, VariablesAreNamedAfterTheIdentifiersWords) {
  // In "MQTTManager" the second "M" follows a capital but comes before a small letter, so it
  // begins a word; the "T" before it does not.
  EXPECT_EQ(kMqttManager.EnvironmentKeyBase(), "VELMOR_MQTT_MANAGER");
  EXPECT_EQ(kImageProcessingManager.EnvironmentKeyBase(), "VELMOR_IMAGE_PROCESSING_MANAGER");

  // The endpoint's name comes first and in capitals, yet look-ups compare it as the table spells
  // it: "MSGBROKER" finds nothing. The control manager has no extra endpoint at all.
  const ScopedEnvironment port("MSGBROKER_VELMOR_FERRODIN_PORT", "1234");
  EXPECT_EQ(kAppService.ExtraPort("msgbroker"), 1234);
  EXPECT_EQ(kAppService.ExtraPort("MSGBROKER"), std::nullopt);
  EXPECT_EQ(kControlManager.ExtraPort("msgbroker"), std::nullopt);
}

// Host and port fall back separately. Blanks are trimmed, "::1" gains brackets, and 0 is a valid
// port. 70000 is beyond 65535, "-1" is negative and "84a3" is not all digits, so these give the
// default 29442.
TEST(ServicesTest, UsableOverridesCountAndOthersAreIgnored) {
  const struct {
    std::string host, port, url;
  } cases[] = {
      {" 192.168.1.20 ", " 8443 ", "https://192.168.1.20:8443/"},
      {"::1", "0", "https://[::1]:0/"},
      {"localhost", "70000", "https://127.0.0.1:29442/"},
      {"[", "-1", "https://127.0.0.1:29442/"},
      {"", "84a3", "https://127.0.0.1:29442/"},
  };
  for (const auto& [host, port, url] : cases) {
    const ScopedEnvironment host_variable("VELMOR_CONTROL_MANAGER_ADDR", host);
    const ScopedEnvironment port_variable("VELMOR_CONTROL_MANAGER_PORT", port);
    EXPECT_EQ(kControlManager.Url(), url);
  }

  // LISTEN_IP changes where an automation daemon listens, not the address at which others look for
  // it.
  const ScopedEnvironment listen("LISTEN_IP", "0.0.0.0");
  EXPECT_EQ(AutomationListenHost(kActionManager), "0.0.0.0");
  EXPECT_EQ(kActionManager.Host(), "127.0.0.1");
}

TEST(PathsTest, LieBelowAMovedRoot) {
  // "/" loses its final slash and becomes the empty root, which counts as not moved.
  const ScopedEnvironment real("LOOMIX_ROOT", "/");
  EXPECT_FALSE(IsRootMoved());
  EXPECT_EQ(CertificateFile(), "/etc/loomix/cert/loomix.crt");

  const ScopedEnvironment moved("LOOMIX_ROOT", "/tmp/hub/");
  EXPECT_TRUE(IsRootMoved());
  // The root's final slash is not doubled, and "%s" stays for the log to fill in.
  EXPECT_EQ(LogFilePattern("kindrel"), "/tmp/hub/var/log/loomix/kindrel-%s.log");
}

TEST(KeysTest, EachKeyOpensOnlyItsOwnSecretsAndIsKeptOnceRead) {
  const TestInstallation installation;
  // This also reads the platform key and keeps it, which the decryption after the removal below
  // depends on.
  const std::string stored = MUST(EncryptPassword("hunter2"));
  EXPECT_FALSE(DecryptWebLoginPassword(stored));
  EXPECT_EQ(MUST(DecryptWebLoginPassword(MUST(EncryptWebLoginPassword("login")))), "login");

  // With the files gone, the platform key still comes from memory, while PushSubject was not asked
  // for under this root before and has to be read.
  ASSERT_OK(RemoveAll(ConfigPath("secrets")));
  EXPECT_EQ(MUST(DecryptPassword(stored)), "hunter2");
  // The cause is a missing file, but the error must not pass for a missing resource.
  EXPECT_FALSE(PushSubject().Is(kErrNotFound));
  EXPECT_THAT(ErrorText(PushSubject()), HasSubstr("failed to read the installation's PushSubject"));
}

TEST(KeysTest, AnEmptyOrShortSecretIsAnError) {
  const TestInstallation installation;
  // Eight base64 characters hold at most six bytes, far from 32. A name with nothing after "="
  // counts as not set.
  ASSERT_OK(
      WriteFile(ConfigPath("secrets/federation.conf"), "WebLoginKey=c2hvcnQ=\nNodeSubject=\n"));
  EXPECT_THAT(ErrorText(WebLoginKey()), HasSubstr("not the base64 text of 32 bytes"));
  EXPECT_THAT(ErrorText(NodeSubject()), HasSubstr("NodeSubject is not set"));

  // A sparse file of a terabyte is refused by its size, not read into memory.
  File huge = MUST(File::Append(ConfigPath("secrets/admin.conf")));
  ASSERT_OK(huge.Truncate(uint64_t{1} << 40));
  ASSERT_OK(huge.Close());
  EXPECT_THAT(ErrorText(AdminSecret("SessionKey")), HasSubstr("too large"));
}

TEST(HubSettingsTest, ReadsWhatIsThereAfterAByteOrderMark) {
  const TestInstallation installation;
  // Unlike a missing secret, missing settings are reported as kErrNotFound.
  EXPECT_TRUE(LoadControlManagerConfig().Is(kErrNotFound));

  ASSERT_OK(MakeFolders(FolderName(HubSettingsFile())));
  // The mark stands outside the raw literal, where its escape would stay plain text. Doubled
  // braces are single ones to fmt. The key "serverid" here and "ServerId" below show that case
  // does not matter.
  ASSERT_OK(WriteFile(HubSettingsFile(),
                      fmt::format("\uFEFF"
                                  R"({{"serverid": "hub-1", "Coordinator": {{"Password": "{}"}}}})",
                                  MUST(EncryptPassword("secret")))));
  const ControlManagerConfig config = MUST(LoadControlManagerConfig());
  EXPECT_EQ(config.server_id, "hub-1");
  EXPECT_EQ(MUST(config.coordinator.DecryptPassword()), "secret");
  // A section that the file leaves out keeps its defaults.
  EXPECT_EQ(config.notification.port, 0);
  EXPECT_EQ(MUST(GetHubIdFromSettings()), "hub-1");

  ASSERT_OK(WriteFile(HubSettingsFile(), R"({"ServerId": ""})"));
  EXPECT_EQ(ErrorText(GetHubIdFromSettings()), "missing ServerID (HubID)");
}

// The control manager and the administration service both write the file's folder: a pipe at its
// name must not hold a reader, nor a link lead one to another file.
TEST(HubSettingsTest, NeitherAPipeNorALinkAtItsNameIsRead) {
  const TestInstallation installation;
  ASSERT_OK(MakeFolders(FolderName(HubSettingsFile())));
  const std::string outside = installation.Root() + "/outside.config";
  ASSERT_OK(WriteFile(outside, R"({"ServerId": "outside"})"));
  // The target holds valid settings, so following the link would give "outside" instead of an
  // error.
  ASSERT_EQ(symlink(outside.c_str(), HubSettingsFile().c_str()), 0);
  EXPECT_TRUE(LoadControlManagerConfig().Is(kErrOutsideFolder));

  // mkfifo() fails on a name that exists, so the link has to go first.
  ASSERT_OK(Remove(HubSettingsFile()));
  ASSERT_EQ(mkfifo(HubSettingsFile().c_str(), 0600), 0);
  EXPECT_TRUE(GetHubIdFromSettings().Is(kErrNotRegularFile));
}

}  // namespace
}  // namespace velmor::installation
