#include "services/control/configuration/configuration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "platform/installation/installation_testing.h"
#include "services/control/configuration/external_auth.h"
#include "services/control/configuration/settings_file.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::control {
namespace {

TEST(ConfigurationTest, OverlaysTheDefaultsMemberByMember) {
  const installation::TestInstallation installation;
  const Configuration defaults;
  ASSERT_OK(MakeFolders(defaults.file.path));
  ASSERT_OK(WriteFile(defaults.file.FilePath(), R"({"Listen": {"Host": "::1"},
      "TriggerManager": {"HttpsPort": 7, "EvnetsDsn": "taken", "EventsDsn": "ignored"}})"));

  const Configuration config = Configuration::Load();
  EXPECT_EQ(config.listen.host, "");
  EXPECT_EQ(config.trigger_manager.address.https_port, 7);
  EXPECT_EQ(config.trigger_manager.events_dsn, "taken");
  EXPECT_EQ(config.trigger_manager.timers_dsn,
            "file(.json)/" + installation.Root() + "/var/opt/loomix/kindrel/triggers/timers");
}

TEST(ConfigurationTest, TheAuthenticationFlagHoldsHoweverTheFileSpellsIt) {
  const installation::TestInstallation installation;
  const Configuration defaults;
  const std::string path = defaults.file.FilePath();
  ASSERT_OK(MakeFolders(defaults.file.path));
  ASSERT_OK(WriteFile(path, R"({"auth": {"useexternalauth": false}, "Client": {"CertPath": 7}})"));

  ExternalAuth auth(path, false);
  ASSERT_OK(auth.Set(true));
  EXPECT_TRUE(Configuration::Load().auth.use_external_auth);
  EXPECT_EQ(MUST(ReadFile(path)), R"({
    "Client": {
        "CertPath": 7
    },
    "auth": {
        "useexternalauth": true
    }
})");
}

// The administration service writes the file's folder too: a pipe at its name holds no change, and
// a link there leads no read or write to the file that it names.
TEST(ConfigurationTest, TheAuthenticationFlagGoesThroughNoPipeOrLink) {
  const installation::TestInstallation installation;
  const Configuration defaults;
  const std::string path = defaults.file.FilePath();
  ASSERT_OK(MakeFolders(defaults.file.path));
  const std::string outside = installation.Root() + "/outside.json";
  const std::string kept = R"({"Auth": {"UseExternalAuth": false}})";
  ASSERT_OK(WriteFile(outside, kept));
  ExternalAuth auth(path, false);

  ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0);
  EXPECT_FALSE(auth.Set(true));
  EXPECT_EQ(MUST(ReadFile(outside)), kept);
  ASSERT_OK(Remove(path));
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(auth.Set(true));
  EXPECT_FALSE(auth.InUse());
}

class SettingsFileTest : public testing::Test {
 protected:
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  std::string path_ = folder_.Path("wcm.config");
  SettingsFile settings_{path_};
};

TEST_F(SettingsFileTest, ReplacesABlankFileAndKeepsACopy) {
  ASSERT_OK(WriteFile(path_, " \n"));
  ASSERT_OK(settings_.Init());

  EXPECT_EQ(MUST(ReadFile(path_ + ".bak")), " \n");
  const std::string written = MUST(ReadFile(path_));
  EXPECT_TRUE(written.starts_with("{\n \"ServerId\": \"" + settings_.Get().server_id));
  EXPECT_TRUE(written.ends_with("  \"FullAccessWrite\": false\n }\n}"));
}

TEST_F(SettingsFileTest, FillsGapsWithDefaultsAndKeepsTheMode) {
  ASSERT_OK(WriteFile(path_, "\uFEFF{\"maintenance\": {\"LogSaveDays\": 7}, \"Coordinator\": null}",
                      kPrivateFileMode));
  ASSERT_OK(settings_.Init());
  ASSERT_OK(settings_.Update([](auto& settings) { settings.maintenance.media_save_days = 9; }));

  const ControlManagerConfig stored = MUST(installation::LoadControlManagerConfig(path_));
  EXPECT_EQ(stored.server_id, settings_.Get().server_id);
  EXPECT_EQ(stored.maintenance.log_save_days, 7);
  EXPECT_EQ(stored.maintenance.media_save_days, 9);
  EXPECT_EQ(stored.maintenance.sensor_save_days, 30);
  EXPECT_EQ(MUST(Stat(path_)).mode, kPrivateFileMode);
}

TEST_F(SettingsFileTest, AChangeKeepsWhatAnotherProgramWroteSinceTheStart) {
  ASSERT_OK(settings_.Init());
  // As the administration service links the hub to a main coordinator: the file is rewritten
  // beside this program, which read it at its start.
  Value linked = MUST(json::Parse(MUST(ReadFile(path_))));
  linked.Set("ServerId", Value("joined"));
  linked.Set("Coordinator", Value(Object{{"Host", Value("https://main.example/")},
                                         {"Password", Value("sealed")}}));
  ASSERT_OK(ReplaceFile(path_, MUST(json::Encode(linked, {.indent = " "}))));

  EXPECT_EQ(settings_.Get().server_id, "joined");
  ASSERT_OK(settings_.Update([](auto& settings) { settings.maintenance.start_time_hour = 4; }));
  const ControlManagerConfig stored = MUST(installation::LoadControlManagerConfig(path_));
  EXPECT_EQ(stored.server_id, "joined");
  EXPECT_EQ(stored.coordinator.host, "https://main.example/");
  EXPECT_EQ(stored.coordinator.password, "sealed");
  EXPECT_EQ(stored.maintenance.start_time_hour, 4);
  EXPECT_EQ(settings_.Get().coordinator.host, "https://main.example/");
}

TEST_F(SettingsFileTest, AFilePutInPlaceIsReadEvenWithTheSizeAndTimeOfTheLast) {
  ASSERT_OK(settings_.Init());
  const std::string first = settings_.Get().server_id;
  const FileInfo before = MUST(Stat(path_));
  // A new identifier of the same length, put in place within the clock's tick.
  const std::string next = "00000000-0000-4000-8000-000000000000";
  ASSERT_EQ(next.size(), first.size());
  std::string content = MUST(ReadFile(path_));
  content.replace(content.find(first), first.size(), next);
  ASSERT_OK(ReplaceFile(path_, content));
  const timespec times[2] = {
      {.tv_nsec = UTIME_OMIT},
      {.tv_sec = before.modified_seconds, .tv_nsec = before.modified_nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path_.c_str(), times, 0), 0);

  EXPECT_EQ(settings_.Get().server_id, next);
}

TEST_F(SettingsFileTest, AChangeThatIsNotWrittenIsNotInForce) {
  ASSERT_OK(settings_.Init());
  ASSERT_OK(RemoveAll(folder_.Path()));

  const Status saved = settings_.Update([](auto& settings) { settings.coordinator.host = "new"; });
  EXPECT_TRUE(ErrorText(saved).starts_with("failed to save settings: "));
  EXPECT_EQ(settings_.Get().coordinator.host, "");
}

TEST(MaintenanceTest, StartsNextTodayOrTomorrow) {
  const auto next = [](std::string_view now) {
    return FormatRfc3339(kDefaultMaintenance.Next(MUST(ParseRfc3339(now))));
  };
  EXPECT_EQ(next("2024-05-31T02:59:00+09:00"), "2024-05-31T03:00:00+09:00");
  EXPECT_EQ(next("2024-05-31T03:01:00+09:00"), "2024-06-01T03:00:00+09:00");
}

}  // namespace
}  // namespace velmor::control
