#include "services/admin/network/interfaces.h"

#include <gmock/gmock.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/host/host_testing.h"
#include "support/expect.h"

namespace velmor::admin {
namespace {

using ::testing::HasSubstr;

class NetworkInterfacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_OK(MakeFolders(places_.data_folder));
    AddRecordingProgram(bin_, "nmcli", record_, R"(case "$1 $2" in
        "dev show") printf 'GENERAL.DEVICE: %s\nGENERAL.TYPE: wifi\nGENERAL.CONNECTION: Cafe Net\nIP4.ADDRESS[1]: 10.9.8.7/24\n' "$3" ;;
        "-f ipv4.method,802-11-wireless.hidden") printf 'ipv4.method: auto\n802-11-wireless.hidden: yes\n' ;;
        *) exit 4 ;;
    esac)");
  }

  void Write(std::string_view name, std::string_view content) {
    ASSERT_OK(WriteFile(JoinPath(places_.data_folder, name), content));
  }
  std::string Recorded() const { return ReadFile(record_).value_or(""); }

  const TemporaryFolder temporary_ = MUST(TemporaryFolder::Create());
  const std::string bin_ = temporary_.Path("bin");
  const std::string scripts_ = temporary_.Path("scripts");
  const std::string record_ = temporary_.Path("record");
  const NetworkPlaces places_{.data_folder = temporary_.Path("data"),
                              .config_folder = temporary_.Path("data")};
  const ScopedEnvironment root_{"LOOMIX_ROOT", std::nullopt};
  const ScopedEnvironment path_{"PATH", bin_};
  const ScopedEnvironment program_folder_{"BINDIR", scripts_};
  NetworkInterfaces interfaces_{places_, nullptr};
};

TEST_F(NetworkInterfacesTest, TheStatusFileNamesTheDeviceThatTheNetworkManagerDescribes) {
  Write("netdev.stat", "GENERAL.DEVICE: wlan1\nGENERAL.TYPE: wifi\nIP4.ADDRESS[1]: 1.2.3.4\n");
  InterfaceReading reading = interfaces_.GetNICSettings({});
  ASSERT_OK(reading.status);
  // Nothing of the file is kept: the network manager's word is the reply.
  EXPECT_EQ(reading.settings.wifi.nic.address, "10.9.8.7/24");
  EXPECT_EQ(reading.settings.wifi.ssid, "Cafe Net");
  EXPECT_EQ(reading.settings.wifi.nic.method, "auto");
  EXPECT_EQ(reading.settings.wifi.ssid_hidden, true);
  EXPECT_THAT(reading.output, HasSubstr("netdev.stat\nGENERAL.DEVICE: wlan1\n"));
  EXPECT_THAT(Recorded(), HasSubstr("nmcli [dev] [show] [wlan1]"));
  EXPECT_THAT(Recorded(), HasSubstr("[conn] [show] [Cafe Net]"));

  // As an access point the file, read once at the first request, is the reply, and nothing runs.
  ASSERT_OK(Remove(record_));
  Write("netdev.stat", "GENERAL.DEVICE: other\n");
  Write("apflag", "ap=0");
  reading = interfaces_.GetNICSettings({});
  ASSERT_OK(reading.status);
  EXPECT_TRUE(reading.settings.ap_mode);
  EXPECT_EQ(reading.settings.wifi.nic.device, "wlan1");
  EXPECT_EQ(reading.settings.wifi.nic.address, "1.2.3.4");
  EXPECT_EQ(reading.output, "");
  EXPECT_EQ(Recorded(), "");
}

TEST_F(NetworkInterfacesTest, AFailingNetworkManagerFailsTheRead) {
  const InterfaceReading reading = interfaces_.GetNICSettings({});
  EXPECT_EQ(ErrorText(reading.status), "exit status 4");
  EXPECT_THAT(Recorded(), HasSubstr("nmcli [dev] [stat]"));
}

TEST_F(NetworkInterfacesTest, TheWiFiScriptsOutcomeIsItsExitStatus) {
  // Not there at all: -1, as for a script that a signal ended.
  WiFiScriptOutcome outcome = interfaces_.InitWifi({}, {.ssid = "a", .password = "b"});
  EXPECT_OK(outcome.status);
  EXPECT_EQ(outcome.exit_code, -1);

  AddRecordingProgram(scripts_, "wifiinit.sh", record_, "cat \"$1\"; exit 3");
  AddRecordingProgram(scripts_, "wiredinit.sh", record_, "cat \"$1\"; ls -l \"$1\" >&2");
  outcome = interfaces_.InitWifi({}, {.ssid = "a b", .password = "c", .nic = {.method = "auto"}});
  EXPECT_OK(outcome.status);
  EXPECT_EQ(outcome.exit_code, 3);
  EXPECT_EQ(outcome.output, "method auto\nssid a b\npassword c\n");

  const HostCommandResult wired = interfaces_.UpdateNICSettings({}, {.method = "auto"});
  ASSERT_OK(wired.status);
  // Only the service may read the file, which is gone once the script has ended.
  EXPECT_THAT(wired.output, ::testing::StartsWith("method auto\n-rw------- "));
  const std::string path(TrimSpace(wired.output.substr(wired.output.rfind(' '))));
  EXPECT_FALSE(PathExists(path));
  EXPECT_FALSE(PathExists(FolderName(path)));
}

}  // namespace
}  // namespace velmor::admin
