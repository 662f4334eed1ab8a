#include "services/admin/network/wifi.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "services/admin/host/host_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kIwScan = R"(BSS 00:11:22:33:44:01(on wlan0)
	TSF: 1234 usec
	freq: 2412
	signal: -67.00 dBm
	SSID: My Home
BSS 00:11:22:33:44:02(on wlan0)
	signal: -40.00 dBm
	SSID: Office  5G 
BSS 00:11:22:33:44:03(on wlan0)
	signal: -95.00 dBm
	SSID: Far away
BSS 00:11:22:33:44:04(on wlan0)
	SSID: No signal line
BSS 00:11:22:33:44:05(on wlan0)
	signal: -50.00 dBm
	SSID: \x00\x00\x00\x00\x00\x00
BSS 00:11:22:33:44:06(on wlan0)
	signal: -70.00 dBm
	SSID: Office  5G
BSS 00:11:22:33:44:07(on wlan0)
	signal: -45.00 dBm
	SSID: 
)";

TEST(NetworkScanTest, OffersWholeNamesOfTheNetworksInReachStrongestFirst) {
  const std::vector<SeenNetwork> seen = ParseIwScan(kIwScan);
  ASSERT_EQ(seen.size(), 7);
  EXPECT_EQ(seen[0].address, "00:11:22:33:44:01(on");
  EXPECT_EQ(seen[0].signal, -67);
  // The whole name after "SSID: ", blanks inside kept: "My Home" is not offered as "My".
  EXPECT_EQ(seen[0].ssid, "My Home");
  EXPECT_EQ(seen[1].ssid, "Office  5G");
  EXPECT_EQ(seen[3].signal, 0);
  // A name that begins with a blank is another network than the one without.
  EXPECT_EQ(ParseIwScan("BSS 00:11:22:33:44:08\n\tSSID:  Lead\n").at(0).ssid, " Lead");

  EXPECT_THAT(RemoveRepeats(OfferedNetworks(seen)), ElementsAre("Office  5G", "My Home"));
  EXPECT_THAT(OfferedNetworks({}), IsEmpty());
}

TEST(NetworkScanTest, ReadsTheSSIDColumnOfTheNetworkManagersTable) {
  const std::string table =
      "IN-USE  BSSID              SSID             MODE   CHAN  RATE        SIGNAL  BARS  "
      "SECURITY\n"
      "*       00:11:22:33:44:01  My Home          Infra  6     54 Mbit/s   80      ▂▄▆_  WPA2\n"
      "        00:11:22:33:44:02  --               Infra  11    54 Mbit/s   60      ▂▄▆_  WPA2\n"
      "        00:11:22:33:44:03  ---------------  Infra  11    54 Mbit/s   60      ▂▄▆_  WPA2\n"
      "        00:11:22:33:44:04  Office           Infra  1     54 Mbit/s   30      ▂___  WPA2\n"
      "        short\n"
      "        00:11:22:33:44:05  My Home          Infra  36    54 Mbit/s   20      ▂___  WPA2\n";
  EXPECT_THAT(ParseNetworkManagerScan(table), ElementsAre("My Home", "Office", "My Home"));
  EXPECT_THAT(RemoveRepeats(ParseNetworkManagerScan(table)), ElementsAre("My Home", "Office"));
  EXPECT_THAT(ParseNetworkManagerScan("MODE SSID\nx y\n"), IsEmpty());
  EXPECT_THAT(ParseNetworkManagerScan(""), IsEmpty());
}

class WiFiRadioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(places_.config_folder));
    ASSERT_OK(MakeFolders(places_.templates_folder));
  }

  // A host whose `iw` answers each of its calls with `answers`, shell text that sees the
  // arguments of iw as $1...
  void AnswerIw(std::string_view answers) {
    AddRecordingProgram(bin_, "nsenter", record_,
                        "shift 3; program=$1; shift; \"$(dirname \"$0\")/$program\" \"$@\"");
    AddRecordingProgram(bin_, "iw", record_, answers);
    AddRecordingProgram(bin_, "nmcli", record_, "printf 'SSID   MODE\\nx      Infra\\n'");
  }

  void AddTemplate(std::string_view name, std::string_view content) {
    ASSERT_OK(WriteFile(JoinPath(places_.templates_folder, name), content));
  }

  std::string Recorded() const { return ReadFile(record_).value_or(""); }

  const TemporaryFolder temporary_ = MUST(TemporaryFolder::Create());
  const std::string bin_ = temporary_.Path("bin");
  const std::string record_ = temporary_.Path("record");
  const NetworkPlaces places_{.data_folder = temporary_.Path("data"),
                              .config_folder = temporary_.Path("data"),
                              .templates_folder = temporary_.Path("templates")};
  const ScopedEnvironment root_{"LOOMIX_ROOT", std::nullopt};
  const ScopedEnvironment path_{"PATH", bin_};
};

TEST_F(WiFiRadioTest, FindsTheDeviceTheCountriesAndTheOneInForce) {
  AddTemplate("US.txt", "ccode=US\n");
  AddTemplate("JP.txt", "# Japan\n  ccode=JP  \nchannels=1-13\n");
  AddTemplate("DE.txt", "ccode=DE\n");
  AddTemplate("Japan.txt", "ccode=JP\n");
  AddTemplate("Nowhere.txt", "ccode=\n");
  AnswerIw(R"(case "$1" in
    dev) printf 'phy#0\n\tInterface wlan0\n\t\ttype managed\n' ;;
    reg) printf 'global\ncountry JP: DFS-JP\n\t(2402 - 2482 @ 40)\n' ;;
  esac)");
  const WiFiRadio radio = WiFiRadio::InitWiFiInfo({}, places_);
  ASSERT_TRUE(radio.Country());
  EXPECT_THAT(radio.Country()->availables, ElementsAre("DE", "JP", "Japan", "Nowhere", "US"));
  // Of two templates with one code, the first in byte order.
  EXPECT_EQ(radio.Country()->current, "JP");
  EXPECT_EQ(Recorded(), fmt::format("nsenter [-t] [1] [-m] [iw] [dev] in {0} read \n"
                                    "iw [dev] in {0} read \n"
                                    "nsenter [-t] [1] [-m] [iw] [reg] [get] in {0} read \n"
                                    "iw [reg] [get] in {0} read \n",
                                    MUST(AbsolutePath("."))));

  ASSERT_OK(Remove(record_));
  EXPECT_EQ(ErrorText(radio.SetWiFiCountry({}, "France")), "no such country code, France");
  EXPECT_EQ(Recorded(), "");
  EXPECT_OK(radio.SetWiFiCountry({}, "Japan"));
  EXPECT_THAT(Recorded(), ::testing::HasSubstr("iw [reg] [set] [JP]"));
}

TEST_F(WiFiRadioTest, WithoutADeviceThereIsNoCountryAndNoScan) {
  AddTemplate("JP.txt", "ccode=JP\n");
  AnswerIw("echo 'phy#0'");
  const WiFiRadio radio = WiFiRadio::InitWiFiInfo({}, places_);
  EXPECT_EQ(radio.Country(), std::nullopt);
  EXPECT_EQ(radio.CurrentCountry(), "");
  EXPECT_EQ(ErrorText(radio.SetWiFiCountry({}, "JP")), "no such country code, JP");
  ASSERT_OK(Remove(record_));
  EXPECT_FALSE(radio.ListESSIDs({}, false, false));
  EXPECT_EQ(Recorded(), "");
  // The x64 hub scans with the network manager, which needs no device of its own.
  EXPECT_THAT(MUST(radio.ListESSIDs({}, true, false)), ElementsAre("x"));
}

TEST_F(WiFiRadioTest, ScansUnlessTheRadioIsAnAccessPoint) {
  AnswerIw(fmt::format(R"(case "$1" in
    dev) [ "$3" = scan ] && cat <<'EOF' || printf '\tInterface wlx0\n'
{}EOF
    ;;
    *) exit 1 ;;
  esac)",
                       kIwScan));
  const WiFiRadio radio = WiFiRadio::InitWiFiInfo({}, places_);
  EXPECT_THAT(MUST(radio.ListESSIDs({}, false, false)), ElementsAre("Office  5G", "My Home"));
  EXPECT_THAT(Recorded(), ::testing::HasSubstr("iw [dev] [wlx0] [scan]"));

  // An access point cannot scan: the hub's scripts have left the last list.
  ASSERT_OK(WriteFile(JoinPath(places_.config_folder, "apflag"), "AP=0\n"));
  EXPECT_FALSE(radio.ListESSIDs({}, false, false));
  ASSERT_OK(WriteFile(JoinPath(places_.data_folder, "wifiscan.txt"),
                      "BSS a\n\tsignal: -30.00 dBm\n\tSSID: Stored list\n"));
  ASSERT_OK(Remove(record_));
  EXPECT_THAT(MUST(radio.ListESSIDs({}, false, false)), ElementsAre("Stored list"));
  EXPECT_EQ(Recorded(), "");
}

TEST_F(WiFiRadioTest, TheAccessPointFlagIsAp0InAnyCase) {
  const std::string flag = JoinPath(places_.config_folder, "apflag");
  EXPECT_FALSE(IsAPMode(places_));
  const struct {
    std::string_view content;
    bool access_point;
  } cases[] = {{"ap=0", true}, {" AP=0\n", true}, {"ap=1", false}, {"", false}, {"ap=00", false}};
  for (const auto& [content, access_point] : cases) {
    ASSERT_OK(WriteFile(flag, content));
    EXPECT_EQ(IsAPMode(places_), access_point) << content;
  }
}

}  // namespace
}  // namespace velmor::admin
