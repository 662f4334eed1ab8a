#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/installation/installation_testing.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/host_testing.h"
#include "services/admin/system/crontab.h"
#include "services/admin/system/developer_settings.h"
#include "services/admin/system/host_system.h"
#include "services/admin/system/ssh.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using Lines = std::vector<std::string>;

const std::string kDiagnostics(kDiagnosticsCommand);
const std::string kDiagnosticsLine =
    "*/10 * * * * root /opt/velmorhub/vhubdiag.sh >>/var/log/velmorhub/coordinator-cron.log";

TEST(SSHSwitchLineTest, OnlyTheAccountsDenyLineSwitches) {
  const struct {
    std::string_view line;
    std::optional<bool> denied;
  } cases[] = {
      {"DenyUsers velmor", true},
      {"#DenyUsers velmor", false},
      {"  DenyUsers\tvelmor  # the hub account", true},
      {"DenyUsers", true},
      {"#DenyUsers", false},
      {"DenyUsers guest velmor", std::nullopt},
      {"# DenyUsers velmor", std::nullopt},
      {"AllowUsers velmor", std::nullopt},
      {"PermitRootLogin no", std::nullopt},
  };
  for (const auto& [line, denied] : cases) EXPECT_EQ(ReadSwitchLine(line), denied) << line;

  const struct {
    Lines lines;
    bool allowed;
    Lines expected;
    bool changed;
  } edits[] = {
      {{"Port 22", "DenyUsers guest velmor"},
       false,
       {"Port 22", "DenyUsers guest velmor", "DenyUsers velmor"},
       true},
      {{"Port 22"}, true, {"Port 22"}, false},
      {{"DenyUsers", "DenyUsers velmor"}, true, {"#DenyUsers velmor", "DenyUsers velmor"}, true},
      {{"#DenyUsers velmor"}, true, {"#DenyUsers velmor"}, false},
      {{"#DenyUsers velmor", "x"}, false, {"DenyUsers velmor", "x"}, true},
  };
  for (auto [lines, allowed, expected, changed] : edits) {
    EXPECT_EQ(SetSwitchLine(lines, allowed), changed);
    EXPECT_EQ(lines, expected);
  }
}

TEST(CrontabTest, TheCommandIsTheSeventhField) {
  EXPECT_EQ(CronCommand(kDiagnosticsLine), kDiagnostics);
  EXPECT_EQ(CronCommand("#*/10 * * * * root /opt/velmorhub/vhubdiag.sh"), kDiagnostics);
  EXPECT_EQ(CronCommand("# */10 * * * * root /opt/velmorhub/vhubdiag.sh"), "root");
  EXPECT_EQ(CronCommand("SHELL=/bin/sh"), "");
  EXPECT_EQ(CronLine("5 1 * * *", kAutoShutdownCommand),
            "5 1 * * * root /opt/velmorhub/auto_shutdown.sh "
            ">>/var/log/velmorhub/coordinator-cron.log");
}

TEST(CrontabTest, SwitchingOffCommentsAndOnRestoresInPlace) {
  Lines lines = {"SHELL=/bin/sh", "17 * * * * root cd / && run-parts --report /etc/cron.hourly"};
  const Lines original = lines;
  ASSERT_TRUE(EditCronLines(lines, true, {kDiagnostics}, kDiagnosticsSchedule));
  EXPECT_EQ(lines.back(), kDiagnosticsLine);
  ASSERT_TRUE(EditCronLines(lines, false, {kDiagnostics}, {}));
  EXPECT_EQ(lines.back(), "# " + kDiagnosticsLine);
  EXPECT_FALSE(EditCronLines(lines, false, {kDiagnostics}, {}));
  // The line commented out no longer matches: switching on again adds a new line at the end.
  ASSERT_TRUE(EditCronLines(lines, true, {kDiagnostics}, kDiagnosticsSchedule));
  EXPECT_THAT(lines,
              ElementsAre(original[0], original[1], "# " + kDiagnosticsLine, kDiagnosticsLine));
  EXPECT_FALSE(DiagnosticsScheduled({"# " + kDiagnosticsLine}));
  EXPECT_TRUE(DiagnosticsScheduled({"  " + kDiagnosticsLine}));

  // A line commented out by hand, without a blank, and a second line of the same command.
  lines = {"#0 3 * * * root /opt/velmorhub/vhubdiag.sh", "x",
           "1 2 * * * root /opt/velmorhub/vhubdiag.sh"};
  ASSERT_TRUE(EditCronLines(lines, true, {kDiagnostics}, kDiagnosticsSchedule));
  EXPECT_THAT(lines, ElementsAre(kDiagnosticsLine, "x"));
  EXPECT_FALSE(EditCronLines(lines, true, {kDiagnostics}, kDiagnosticsSchedule));

  lines = {"0 1 * * * root /opt/velmorhub/loomix_backup.sh",
           "0 2 * * * root /opt/velmorhub/loomix_restore.sh"};
  ASSERT_TRUE(
      EditCronLines(lines, false, {std::string(kBackupCommand), std::string(kRestoreCommand)}, {}));
  EXPECT_THAT(lines, ElementsAre("# 0 1 * * * root /opt/velmorhub/loomix_backup.sh",
                                 "# 0 2 * * * root /opt/velmorhub/loomix_restore.sh"));
}

TEST(DeveloperSettingsTest, TheUnitsServiceSectionCarriesTwoSettings) {
  const struct {
    std::string_view unit;
    bool debug;
    bool images;
  } cases[] = {
      {"[Service]\nEnvironment=RESOLAN_MODE=debug\nEnvironment=INCLUDE_DEVELOP_IMAGES=true\n", true,
       true},
      {"[Unit]\nEnvironment=RESOLAN_MODE=debug\n[Service]\nEnvironment=RESOLAN_MODE=release\n",
       false, false},
      {"[Service]\n  Environment=INCLUDE_DEVELOP_IMAGES=true  \n[Install]\n"
       "Environment=RESOLAN_MODE=debug\n",
       false, true},
      {"[Service]\nEnvironment=RESOLAN_MODE\nEnvironment=\"RESOLAN_MODE=debug\"\n", false, false},
      {"[Service]\n[Service]\nEnvironment=RESOLAN_MODE=debug\n", false, false},
  };
  for (const auto& [unit, debug, images] : cases) {
    DeveloperSettings settings;
    ReadUnitSettings(unit, settings);
    EXPECT_EQ(settings.use_debug_log, debug) << unit;
    EXPECT_EQ(settings.use_dev_images, images) << unit;
  }

  Lines lines = {"[Unit]",
                 "  Environment=RESOLAN_MODE=debug",
                 "[Service]",
                 "ExecStart=/x",
                 "    Environment=RESOLAN_MODE=release=old",
                 "\tEnvironment=INCLUDE_DEVELOP_IMAGES=false",
                 "Environment=OTHER=1"};
  ASSERT_TRUE(EditUnitLines(lines, {.use_debug_log = true, .use_dev_images = true}));
  EXPECT_THAT(lines, ElementsAre("[Unit]", "Environment=RESOLAN_MODE=debug", "[Service]",
                                 "ExecStart=/x", "Environment=RESOLAN_MODE=debug",
                                 "Environment=INCLUDE_DEVELOP_IMAGES=true", "Environment=OTHER=1"));
  EXPECT_FALSE(EditUnitLines(lines, {.use_debug_log = true, .use_dev_images = true}));
  Lines without = {"[Service]", "ExecStart=/x"};
  EXPECT_FALSE(EditUnitLines(without, {.use_debug_log = true}));
  EXPECT_THAT(without, ElementsAre("[Service]", "ExecStart=/x"));
}

TEST(TimezoneTest, TheZoneIsTheThirdFieldOfItsLine) {
  EXPECT_EQ(ParseTimezone("      Local time: Tue 2026-12-29 10:00:00 JST\n"
                          "       Time zone: Asia/Tokyo (JST, +0900)\n"
                          "System clock synchronized: yes\n"),
            "Asia/Tokyo");
  EXPECT_EQ(ParseTimezone("Time zone: \nLocal time: x"), "");
  EXPECT_EQ(ParseTimezone(""), "");
}

// The host below a moved root: nsenter runs the stand-ins of the same folder.
class HostSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddRecordingProgram(bin_, "nsenter", record_,
                        "shift 3; program=$1; shift; \"$(dirname \"$0\")/$program\" \"$@\"");
    // SSH_UNIT says what "is-enabled" prints; UNIT_FAILS makes stop and disable fail.
    AddRecordingProgram(
        bin_, "systemctl", record_,
        "case $1 in is-enabled) echo \"${SSH_UNIT:-enabled}\" ;;"
        " stop|disable) [ -z \"$UNIT_FAILS\" ] || { echo refused; exit 1; } ;; esac");
    AddRecordingProgram(
        bin_, "timedatectl", record_,
        "case $1 in list-timezones) printf 'Africa/Abidjan\\nAsia/Tokyo\\n' ;;"
        " set-timezone) [ \"$2\" = Asia/Tokyo ] || { echo \"Invalid time zone '$2'\" >&2; "
        "exit 1; } ;; esac");
    ASSERT_OK(MakeFolders(HostPath("etc/ssh")));
  }

  std::string Recorded() const { return ReadFile(record_).value_or(""); }
  void Forget() const { Remove(record_).Ignore(); }

  const installation::TestInstallation installation_;
  const std::string bin_ = JoinPath(installation_.Root(), "bin");
  const std::string record_ = JoinPath(installation_.Root(), "record");
  const std::string sshd_config_ = HostPath("etc/ssh/sshd_config");
  const ScopedEnvironment path_{"PATH", bin_};
};

TEST_F(HostSystemTest, SSHFollowsTheUnitAndTheSwitchLine) {
  ASSERT_OK(WriteFile(sshd_config_, "Port 22\n"));
  EXPECT_EQ(GetSSH(Context()), true);
  for (const std::string_view state : {"disabled", "masked", "static"}) {
    const ScopedEnvironment unit("SSH_UNIT", std::string(state));
    EXPECT_EQ(GetSSH(Context()), false) << state;
  }

  ASSERT_OK(SetSSH(Context(), false).status);
  EXPECT_EQ(MUST(ReadFile(sshd_config_)), "Port 22\nDenyUsers velmor\n");
  EXPECT_THAT(Recorded(), HasSubstr("systemctl [disable] [ssh]"));

  // Denied while the unit is enabled: reading it switches the unit off, even when that fails.
  Forget();
  const ScopedEnvironment failing("UNIT_FAILS", "1");
  EXPECT_EQ(GetSSH(Context()), false);
  EXPECT_THAT(Recorded(), HasSubstr("systemctl [stop] [ssh]"));
  EXPECT_THAT(Recorded(), HasSubstr("systemctl [disable] [ssh]"));

  {
    const ScopedEnvironment unit("SSH_UNIT", "disabled");
    Forget();
    ASSERT_OK(SetSSH(Context(), true).status);
    EXPECT_EQ(MUST(ReadFile(sshd_config_)), "Port 22\n#DenyUsers velmor\n");
    EXPECT_THAT(Recorded(), HasSubstr("systemctl [enable] [ssh]"));
  }

  // Already on: nothing is written or run but the reading.
  Forget();
  ASSERT_OK(SetSSH(Context(), true).status);
  EXPECT_THAT(Recorded(), Not(HasSubstr("[enable]")));

  ASSERT_OK(Remove(sshd_config_));
  EXPECT_FALSE(GetSSH(Context()));
  EXPECT_FALSE(SetSSH(Context(), false).status);
  EXPECT_FALSE(FileExists(sshd_config_));
}

TEST_F(HostSystemTest, TheCrontabIsEditedWholeOrNotAtAll) {
  const std::string crontab = HostPath("etc/crontab");
  EXPECT_EQ(ErrorText(EditCommandsOnCrontab(true, {kDiagnostics, "/x"}, "* * * * *")),
            "cannot enable multiple commands");
  EXPECT_EQ(ErrorText(EditCommandsOnCrontab(false, {}, {})), "empty commands");
  EXPECT_FALSE(EditCommandsOnCrontab(true, {kDiagnostics}, kDiagnosticsSchedule));
  EXPECT_FALSE(FileExists(crontab));

  ASSERT_OK(WriteFile(crontab, "0 * * * * root /opt/velmorhub/uum.sh\n", 0644));
  PatchSystemFiles(Context(), false);
  EXPECT_EQ(MUST(ReadFile(crontab)), "# 0 * * * * root /opt/velmorhub/uum.sh\n");
  EXPECT_EQ(MUST(Stat(crontab)).mode, 0600u);
  // Nothing to change: the file is not replaced.
  ASSERT_OK(SetMode(crontab, 0644));
  PatchSystemFiles(Context(), false);
  EXPECT_EQ(MUST(Stat(crontab)).mode, 0644u);
  EXPECT_THAT(MUST(ListFolder(HostPath("etc"))), testing::SizeIs(2));  // crontab and ssh
}

TEST_F(HostSystemTest, DeveloperSettingsRoundTrip) {
  const std::string unit = UnitFilePath(true, false);
  EXPECT_EQ(unit, JoinPath(installation_.Root(), "lib/systemd/system/resolanhub.service"));
  EXPECT_EQ(UnitFilePath(true, true), UnitFilePath(false, false));
  EXPECT_THAT(UnitFilePath(false, false), testing::EndsWith("/velmorresolan.service"));

  // Without the unit file nothing is changed, the crontab included.
  ASSERT_OK(WriteFile(HostPath("etc/crontab"), "SHELL=/bin/sh\n"));
  EXPECT_FALSE(UpdateDeveloperSettings(unit, {.use_diag_log = true}));
  EXPECT_EQ(MUST(ReadFile(HostPath("etc/crontab"))), "SHELL=/bin/sh\n");
  EXPECT_EQ(GetDeveloperSettings(unit).use_diag_log, false);

  ASSERT_OK(MakeFolders(SystemdUnitDir()));
  ASSERT_OK(WriteFile(unit,
                      "[Service]\n  Environment=RESOLAN_MODE=release\n"
                      "  Environment=INCLUDE_DEVELOP_IMAGES=false\n"));
  ASSERT_OK(UpdateDeveloperSettings(unit, {.use_debug_log = true, .use_diag_log = true}));
  EXPECT_EQ(
      MUST(ReadFile(unit)),
      "[Service]\nEnvironment=RESOLAN_MODE=debug\nEnvironment=INCLUDE_DEVELOP_IMAGES=false\n");
  const DeveloperSettings read = GetDeveloperSettings(unit);
  EXPECT_TRUE(read.use_debug_log);
  EXPECT_FALSE(read.use_dev_images);
  EXPECT_TRUE(read.use_diag_log);
  EXPECT_THAT(MUST(ListFolder(SystemdUnitDir())), testing::SizeIs(1));
}

TEST_F(HostSystemTest, TimeZonesComeFromTheHost) {
  EXPECT_EQ(ListTimezones(Context()), (Lines{"Africa/Abidjan", "Asia/Tokyo"}));
  EXPECT_OK(SetTimezone(Context(), "Asia/Tokyo").status);
  const HostCommandResult refused = SetTimezone(Context(), "Mars/Olympus");
  EXPECT_FALSE(refused.status);
  EXPECT_THAT(refused.output, HasSubstr("Invalid time zone 'Mars/Olympus'"));

  Forget();
  EXPECT_TRUE(SetTimezone(Context(), "--help").status.Is(kErrInvalidTimezone));
  EXPECT_EQ(Recorded(), "");
}

}  // namespace
}  // namespace velmor::admin
