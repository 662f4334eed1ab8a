#include "services/admin/network/settings.h"

#include <gmock/gmock.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kWiFiDevice = R"(GENERAL.DEVICE:                         wlan0
GENERAL.TYPE:                           wifi
GENERAL.HWADDR:                         DC:A6:32:01:02:03
GENERAL.CONNECTION:                     My   Home  Network
IP4.ADDRESS[1]:                         192.168.1.20/24
IP4.GATEWAY:                            192.168.1.1
IP4.DNS[1]:                             10.0.0.1
IP4.DNS[2]:                             10.0.0.2
IP4.DNS[3]:                             10.0.0.3
IP4.DNS[4]:                             10.0.0.4
IP4.DNS[5]:                             10.0.0.5
IP6.ADDRESS[1]:                         fe80::1/64
)";

TEST(DeviceListingTest, ReadsTheNetworkManagersListing) {
  const GeneralNICSettings wifi = ParseDeviceListing(kWiFiDevice);
  EXPECT_EQ(wifi.type, "wifi");
  EXPECT_EQ(wifi.wifi.nic.device, "wlan0");
  EXPECT_EQ(wifi.wifi.nic.mac_addr, "DC:A6:32:01:02:03");
  // Runs of blanks inside a connection's name become one, and a Wi-Fi connection names the SSID.
  EXPECT_EQ(wifi.wifi.nic.connection, "My Home Network");
  EXPECT_EQ(wifi.wifi.ssid, "My Home Network");
  EXPECT_EQ(wifi.wifi.nic.address, "192.168.1.20/24");
  EXPECT_EQ(wifi.wifi.nic.gateway, "192.168.1.1");
  EXPECT_EQ(wifi.wifi.nic.dns, "10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4");
  EXPECT_EQ(wifi.wifi.nic.method, "");

  const GeneralNICSettings wired = ParseDeviceListing(
      "GENERAL.DEVICE: eth0\nGENERAL.TYPE: ethernet\nGENERAL.CONNECTION: --\nlonely\n");
  EXPECT_EQ(wired.type, "wired");
  EXPECT_EQ(wired.wifi.nic.connection, "");
  EXPECT_EQ(wired.wifi.ssid, std::nullopt);

  const GeneralNICSettings profile =
      ParseDeviceListing("ipv4.method:   manual\n802-11-wireless.hidden:  yes\n");
  EXPECT_EQ(profile.wifi.nic.method, "manual");
  EXPECT_EQ(profile.wifi.ssid_hidden, true);
  EXPECT_EQ(ParseDeviceListing("802-11-wireless.hidden: no\n").wifi.ssid_hidden, std::nullopt);
}

TEST(DeviceListingTest, ChoosesAnEthernetDeviceWithACable) {
  const GeneralNICSettings plugged = ChooseDevice(
      "DEVICE  TYPE      STATE        CONNECTION\n"
      "eth1    ethernet  unavailable  --\n"
      "eth0    ethernet  connected    Wired connection 1\n"
      "wlan0   wifi      connected    Home\n");
  EXPECT_EQ(plugged.type, "wired");
  EXPECT_EQ(plugged.wifi.nic.device, "eth0");

  const GeneralNICSettings unplugged = ChooseDevice(
      "DEVICE  TYPE      STATE        CONNECTION\n"
      "eth0    ethernet  unavailable  --\n"
      "lo      loopback  unmanaged    --\n");
  EXPECT_EQ(unplugged.type, "wifi");
  EXPECT_EQ(unplugged.wifi.nic.device, "wlan0");
}

TEST(SettingsFileTest, WritesWhatTheScriptsRead) {
  const struct {
    NICSettings settings;
    std::string_view expected;
  } wired_cases[] = {
      {{.method = "manual", .address = "10.0.0.5", .dns = "10.0.0.1", .gateway = "10.0.0.254"},
       "method manual\naddress 10.0.0.5/24\ndns 10.0.0.1\ngateway 10.0.0.254\n"},
      {{.method = "manual", .address = "10.0.0.5/16", .dns = "", .gateway = ""},
       "method manual\naddress 10.0.0.5/16\ndns \ngateway \n"},
      {{.method = "auto", .address = "10.0.0.5"}, "method auto\n"},
  };
  for (const auto& [settings, expected] : wired_cases) {
    EXPECT_EQ(WiredSettingsFile(settings), expected);
  }

  WiFiSettings wifi{.ssid = "My Home", .password = "secret word", .ssid_hidden = false};
  wifi.nic = {.method = "auto", .address = "10.0.0.5", .dns = "1.1.1.1", .gateway = "10.0.0.1"};
  EXPECT_EQ(WiFiSettingsFile(wifi), "method auto\nssid My Home\npassword secret word\n");
  wifi.ssid_hidden = true;
  wifi.nic.method = "manual";
  EXPECT_EQ(WiFiSettingsFile(wifi),
            "method manual\nssid My Home\npassword secret word\nhidden true\n"
            "address 10.0.0.5/24\ndns 1.1.1.1\ngateway 10.0.0.1\n");
}

TEST(NetworkRecordsTest, KeysComeInTheOrderThatTheWebInterfaceReads) {
  GeneralNICSettings settings{.type = "wifi"};
  settings.wifi.ssid = "Home";
  settings.wifi.nic = {.method = "auto", .address = "", .device = "wlan0", .connection = "Home"};
  settings.lte.lte_mode = false;
  settings.lte.ports.open_mqtt = true;
  EXPECT_EQ(MUST(json::Encode(settings)),
            R"({"apMode":false,"type":"wifi","ssid":"Home","method":"auto","address":"",)"
            R"("lteMode":false,"openCoord":false,"openLoomix":false,"openMQTT":true,)"
            R"("openUM":false})");
  settings.wan = NICSettings{.method = "auto", .address = "10.1.2.3"};
  EXPECT_THAT(
      MUST(json::Encode(settings)),
      ::testing::EndsWith(R"("openUM":false,"wan":{"method":"auto","address":"10.1.2.3"}})"));
}

}  // namespace
}  // namespace velmor::admin
