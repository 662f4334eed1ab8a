#include "services/admin/network/lte.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/host/host_testing.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(AccessPointConfigurationTest, ReadsItemsWithTheirInnerBlanks) {
  const APModeConf read = ParseAPModeConf(
      "apn SORA\nlte-ssid My  Hub  Spot\nlte-psk secret\nchannel 6\nopen-mqtt true\n"
      "open-um 1\nopen-coord yes\nlonely\nunknown key\n");
  EXPECT_EQ(read.apn, "SORA");
  EXPECT_EQ(read.lte_ssid, "My  Hub  Spot");
  EXPECT_EQ(read.lte_psk, "secret");
  EXPECT_EQ(read.ap_ssid, std::nullopt);
  EXPECT_EQ(read.channel, 6);
  EXPECT_EQ(read.open_coord, false);
  EXPECT_EQ(read.open_loomix, std::nullopt);
  EXPECT_EQ(read.Ports(), (LTEPortSettings{.open_mqtt = true, .open_um = true}));
  EXPECT_EQ(ParseAPModeConf("channel six\n").channel, 0);

  APModeConf filled = read;
  FillFromHostapd(filled, "interface=wlan0\nssid=Velmor Hub\nwpa_passphrase=a=b\nchannel=11\n");
  EXPECT_EQ(filled.lte_ssid, "My  Hub  Spot");
  EXPECT_EQ(filled.ap_ssid, "Velmor Hub");
  EXPECT_EQ(filled.ap_psk, "a=b");
  EXPECT_EQ(filled.channel, 6);
}

TEST(AccessPointConfigurationTest, ChangesReplaceRemoveOrAppendLines) {
  const std::vector<std::string> lines = {"# kept",      "apn OLD",        "lte-ssid Old Spot",
                                          "ap-ssid Own", "open-mqtt true", "open-loomix false",
                                          "other 1"};
  const struct {
    APModeConf change;
    std::vector<std::string> expected;
  } cases[] = {
      {{.apn = "", .open_mqtt = false},
       {"# kept", "lte-ssid Old Spot", "ap-ssid Own", "open-loomix false", "other 1"}},
      {{.lte_ssid = "New  Spot", .ap_ssid = "Other", .ap_psk = "from hostapd", .open_um = true},
       {"# kept", "apn OLD", "lte-ssid New  Spot", "ap-ssid Own", "open-mqtt true",
        "open-loomix false", "other 1", "ap-psk from hostapd", "open-um true"}},
      {{.open_coord = true, .open_loomix = true},
       {"# kept", "apn OLD", "lte-ssid Old Spot", "ap-ssid Own", "open-mqtt true",
        "open-loomix true", "other 1", "open-coord true"}},
  };
  for (const auto& [change, expected] : cases) {
    EXPECT_EQ(ChangeAPModeConfLines(lines, change), expected);
  }
  EXPECT_THAT(ChangeAPModeConfLines({}, {.apn = "SORA", .lte_psk = ""}), ElementsAre("apn SORA"));

  // A key on two lines keeps one, with the new value, which is the one that is read back.
  const std::vector<std::string> twice = {"apn OLD",   "channel 3",     "apn OLDER", "open-um true",
                                          "channel 4", "open-um false", "ap-ssid A", "ap-ssid B"};
  const std::vector<std::string> changed =
      ChangeAPModeConfLines(twice, {.apn = "NEW", .ap_ssid = "C", .channel = 6, .open_um = true});
  EXPECT_THAT(changed,
              ElementsAre("apn NEW", "channel 6", "open-um true", "ap-ssid A", "ap-ssid B"));
  const APModeConf read = ParseAPModeConf(Join(changed, "\n"));
  EXPECT_EQ(std::tuple(read.apn, read.channel, read.open_um),
            std::tuple(std::optional<std::string>("NEW"), std::optional<int>(6),
                       std::optional<bool>(true)));
}

TEST(DeviceStatusTest, ReadsTheInterfaceRoutesAndResolver) {
  const NICSettings link =
      MUST(ParseDeviceStatus("3: wwan0: <POINTOPOINT,UP> mtu 1500\n"
                             "wwan0: flags=4305\n"
                             "    inet 10.160.1.2  netmask 255.255.255.252\n"
                             "    ether 02:50:f4:00:00:01  txqueuelen 1000\n"
                             "default via 10.160.1.1 dev wwan0\n"
                             "nameserver 100.127.0.53\n"
                             "nameserver 100.127.1.53\n"));
  EXPECT_EQ(link.method, "auto");
  EXPECT_EQ(link.device, "wwan0");
  EXPECT_EQ(link.address, "10.160.1.2");
  EXPECT_EQ(link.mac_addr, "02:50:f4:00:00:01");
  EXPECT_EQ(link.gateway, "10.160.1.1");
  EXPECT_EQ(link.dns, "100.127.0.53,100.127.1.53");
  EXPECT_EQ(ErrorText(ParseDeviceStatus("nameserver 1.1.1.1\n")), "IP address missing");

  const ModemStatus status = ParseModemStatus("csq=18\nstat=registered\nstat=searching\n");
  EXPECT_EQ(status.signal_quality, 18);
  EXPECT_EQ(status.status, "searching");
  EXPECT_EQ(ParseModemStatus("csq=x\n").status, "connecting");
  EXPECT_EQ(ParseModemStatus("csq=x\n").signal_quality, std::nullopt);
}

class LTELinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(places_.data_folder));
    ASSERT_OK(MakeFolders(JoinPath(places_.modem_folder, "APN")));
    ASSERT_OK(WriteFile(JoinPath(places_.modem_folder, "APN", "sora.json"), "{}"));
    ASSERT_OK(
        WriteFile(JoinPath(places_.modem_folder, "eg25gctl.json"),
                  R"({"apn list":[{"apn name":"zeta","apn":"z"},{"apn name":"SORA","apn":"s"},)"
                  R"({"apn name":"alpha","apn":"a"}]})"));
    // The host's service manager: SYSTEMCTL_STATE says what "is-active" prints.
    AddRecordingProgram(bin_, "nsenter", record_,
                        "shift 3; program=$1; shift; \"$(dirname \"$0\")/$program\" \"$@\"");
    AddRecordingProgram(
        bin_, "systemctl", record_,
        fmt::format("[ \"$1\" = is-active ] || exit 0; state=$(cat '{}' 2>/dev/null)"
                    "; echo \"$state\"; [ \"$state\" = active ]",
                    state_));
    AddRecordingProgram(scripts_, "ltemode.sh", record_,
                        "echo \"ltemode $*\"; [ -z \"$FAIL_FOR\" ] || [ \"$3\" != \"$FAIL_FOR\" ]");
  }

  void Write(std::string_view name, std::string_view content) {
    ASSERT_OK(WriteFile(JoinPath(places_.data_folder, name), content));
  }
  std::string Recorded() const { return ReadFile(record_).value_or(""); }

  const TemporaryFolder temporary_ = MUST(TemporaryFolder::Create());
  const std::string bin_ = temporary_.Path("bin");
  const std::string scripts_ = temporary_.Path("scripts");
  const std::string record_ = temporary_.Path("record");
  const std::string state_ = temporary_.Path("state");
  const NetworkPlaces places_{.data_folder = temporary_.Path("data"),
                              .config_folder = temporary_.Path("data"),
                              .hostapd_file = temporary_.Path("hostapd.conf"),
                              .modem_folder = temporary_.Path("eg25g"),
                              .custom_apn_folder = temporary_.Path("eg25g/customAPN")};
  const std::string configuration_ = JoinPath(places_.config_folder, "apmode.conf");
  const ScopedEnvironment root_{"LOOMIX_ROOT", std::nullopt};
  const ScopedEnvironment path_{"PATH", bin_};
  const ScopedEnvironment program_folder_{"BINDIR", scripts_};
  AccessPointNames apns_{places_, ""};
  LTELink link_{places_, apns_};
};

TEST_F(LTELinkTest, OutsideLTEModeOnlyTheConfigurationAndTheAPNsAreRead) {
  ASSERT_OK(WriteFile(places_.hostapd_file, "ssid=Velmor Hub\nwpa_passphrase=hub secret\n"));
  Write("lteflag", "lte=0\n");
  const LTEState state = MUST(link_.GetLTESettings({}));
  EXPECT_EQ(state.lte.lte_mode, false);
  EXPECT_EQ(state.lte.lte_status, std::nullopt);
  EXPECT_THAT(state.lte.registered_apns, ElementsAre("alpha", "SORA", "zeta"));
  EXPECT_THAT(state.lte.preinstalled_apns, ElementsAre("SORA"));
  EXPECT_EQ(state.hotspot.ssid, "Velmor Hub");
  EXPECT_EQ(state.hotspot.password, "hub secret");
  EXPECT_EQ(Recorded(), "");
}

TEST_F(LTELinkTest, InLTEModeTheStatusFollowsTheConnectionAndItsFiles) {
  Write("lteflag", " LTE=1\n");
  Write("wifidev.stat", "wlan0: flags=1\n inet 192.168.4.1\n");
  // Without a selected APN nothing else matters.
  LTEState state = MUST(link_.GetLTESettings({}));
  EXPECT_EQ(state.lte.lte_status, "no APN");
  EXPECT_EQ(state.hotspot.nic.method, "manual");
  EXPECT_EQ(state.hotspot.nic.address, "192.168.4.1");
  EXPECT_EQ(Recorded(), "");

  ASSERT_OK(WriteFile(configuration_, "apn SORA\n"));
  EXPECT_EQ(MUST(link_.GetLTESettings({})).lte.lte_status, "disconnected");

  ASSERT_OK(WriteFile(state_, "active"));
  Write("ltecon.stat", "csq=18\nstat=searching\n");
  state = MUST(link_.GetLTESettings({}));
  EXPECT_EQ(state.lte.lte_status, "searching");
  EXPECT_EQ(state.lte.lte_strengh, 18);
  EXPECT_EQ(state.wan, std::nullopt);
  EXPECT_THAT(Recorded(), HasSubstr("systemctl [is-active] [vhubltecon]"));

  Write("ltedev.stat", "wwan0: flags=1\n inet 10.1.2.3\n");
  state = MUST(link_.GetLTESettings({}));
  EXPECT_EQ(state.lte.lte_status, "connected");
  ASSERT_TRUE(state.wan);
  EXPECT_EQ(state.wan->address, "10.1.2.3");
  EXPECT_EQ(state.wan->method, "auto");

  ASSERT_OK(Remove(JoinPath(places_.data_folder, "wifidev.stat")));
  EXPECT_FALSE(link_.GetLTESettings({}));
  ASSERT_OK(Remove(JoinPath(places_.modem_folder, "eg25gctl.json")));
  EXPECT_FALSE(link_.GetLTESettings({}));
}

TEST_F(LTELinkTest, AChangeWritesWhatDiffersAndSwitchesTheMode) {
  ASSERT_OK(WriteFile(places_.hostapd_file, "ssid=Velmor Hub\nwpa_passphrase=hub secret\n"));
  ASSERT_OK(WriteFile(configuration_, "apn SORA\nopen-mqtt true\n"));
  LTESettings lte{.lte_mode = true, .selected_apn = "SORA"};
  lte.ports.open_coord = true;
  const HostCommandResult ran =
      link_.UpdateLTESettings({}, lte, {.ssid = "Spot", .password = "hub secret"});
  ASSERT_OK(ran.status);
  EXPECT_EQ(ran.output, "ltemode start\n");
  EXPECT_EQ(MUST(ReadFile(configuration_)),
            "apn SORA\nlte-ssid Spot\nap-ssid Velmor Hub\nopen-coord true\n");
  EXPECT_EQ(MUST(Stat(configuration_)).mode & 0777, 0600);

  // Nothing to change, and the mode is what the flag says: nothing is written or run.
  ASSERT_OK(Remove(record_));
  Write("lteflag", "lte=1");
  lte.ports.open_mqtt = false;
  ASSERT_OK(link_.UpdateLTESettings({}, lte, {.ssid = "Spot"}).status);
  EXPECT_EQ(Recorded(), "");
  EXPECT_EQ(MUST(ReadFile(configuration_)),
            "apn SORA\nlte-ssid Spot\nap-ssid Velmor Hub\nopen-coord true\n");
}

TEST_F(LTELinkTest, PortsOpenInOrderAndStopAtTheFirstFailure) {
  ASSERT_OK(WriteFile(configuration_, "open-loomix true\n"));
  const LTEPortSettings wanted{.open_coord = true, .open_loomix = true, .open_um = true};
  HostCommandResult ran = link_.UpdateLTEPortSettings({}, wanted);
  ASSERT_OK(ran.status);
  EXPECT_EQ(ran.output, "ltemode configFW open um\n");
  EXPECT_EQ(Recorded(), fmt::format("ltemode.sh [configFW] [open] [coord] in {0} read \n"
                                    "ltemode.sh [configFW] [open] [um] in {0} read \n",
                                    MUST(AbsolutePath("."))));
  // The script records what it opens; the service does not.
  EXPECT_EQ(MUST(ReadFile(configuration_)), "open-loomix true\n");

  ASSERT_OK(Remove(record_));
  const ScopedEnvironment failing{"FAIL_FOR", "coord"};
  ran = link_.UpdateLTEPortSettings({}, wanted);
  EXPECT_FALSE(ran.status);
  EXPECT_EQ(ran.output, "ltemode configFW open coord\n");
  EXPECT_THAT(Split(TrimSpace(Recorded()), "\n"), ElementsAre(HasSubstr("[coord]")));

  ASSERT_OK(Remove(record_));
  ASSERT_OK(link_.ConnectLTE({}, true).status);
  ASSERT_OK(link_.ConnectLTE({}, false).status);
  EXPECT_THAT(Recorded(), HasSubstr("nsenter [-t] [1] [-m] [systemctl] [restart] [vhubltecon]"));
  EXPECT_THAT(Recorded(), HasSubstr("nsenter [-t] [1] [-m] [systemctl] [stop] [vhubltecon]"));
  EXPECT_THAT(MUST(link_.GetLTESettings({})).lte.registered_apns, ::testing::Not(IsEmpty()));
}

}  // namespace
}  // namespace velmor::admin
