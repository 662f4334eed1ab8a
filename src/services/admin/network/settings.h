// The records in which the service reports and takes the hub's network settings, and the readers
// of the text forms that the network manager and the hub's scripts leave: the key-value listing of
// "nmcli dev show", the device table of "nmcli dev stat", and the settings file that the hub's
// wired and Wi-Fi scripts take.

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "value/record.h"

namespace velmor::admin {

// Where the network's state lies: the files that the hub's scripts leave and read, and the hub
// image's templates. Tests point these at folders of their own.
// The most that the module reads of one of its files: the status files that the host's scripts
// leave, the flags, the country templates and the APN lists are all a few lines. They are read only
// as regular files (ReadRegularFile()), so that a pipe at one of their names, which no script
// fills, holds no request, nor the lock that one holds while it reads.
inline constexpr size_t kLargestNetworkFile = 1 << 20;

struct NetworkPlaces {
  // "netdev.stat", "wifiscan.txt", "lteflag" and the other status files.
  std::string data_folder;
  // "apflag" and "apmode.conf".
  std::string config_folder;
  // One "NAME.txt" for each country that the hub's radio supports.
  std::string templates_folder;
  // The host's access-point daemon configuration.
  std::string hostapd_file;
  // The LTE modem tool's folder: "eg25gctl.json" and the preinstalled APNs below "APN".
  std::string modem_folder;
  // Where users' own APN files go, apart from the preinstalled ones.
  std::string custom_apn_folder;

  // The places of this installation.
  static NetworkPlaces FromInstallation();
};

// The address settings of one interface.
struct NICSettings {
  // "auto" (DHCP) or "manual"; from the network manager also its other method names.
  std::string method;
  // With its prefix length when the network manager reports it ("192.168.1.20/24").
  std::optional<std::string> address;
  // One or more servers joined by ",".
  std::optional<std::string> dns;
  std::optional<std::string> gateway;
  // Reported only; requests cannot change it.
  std::optional<std::string> mac_addr;
  // The network manager's device and its connection profile; never in JSON.
  std::optional<std::string> device;
  std::optional<std::string> connection;

  static constexpr auto kFields = Fields(Field("method", &NICSettings::method),
                                         Field("address", &NICSettings::address).OmitEmpty(),
                                         Field("dns", &NICSettings::dns).OmitEmpty(),
                                         Field("gateway", &NICSettings::gateway).OmitEmpty(),
                                         Field("macAddr", &NICSettings::mac_addr).OmitEmpty());
};

// The Wi-Fi client's settings, or in LTE mode the hotspot's.
struct WiFiSettings {
  std::optional<std::string> ssid;
  std::optional<std::string> password;
  // Kept for the web interface's sake; nothing fills it and requests cannot set it.
  std::optional<int> channel;
  std::optional<bool> ssid_hidden;
  NICSettings nic;

  static constexpr auto kFields = Fields(
      Field("ssid", &WiFiSettings::ssid).OmitEmpty(),
      Field("password", &WiFiSettings::password).OmitEmpty(),
      Field("channel", &WiFiSettings::channel).OmitEmpty(),
      Field("ssidHidden", &WiFiSettings::ssid_hidden).OmitEmpty(), Embed(&WiFiSettings::nic));
};

// The services that the firewall of the LTE link lets through.
struct LTEPortSettings {
  bool open_coord = false;
  bool open_loomix = false;
  bool open_mqtt = false;
  bool open_um = false;

  static constexpr auto kFields = Fields(Field("openCoord", &LTEPortSettings::open_coord),
                                         Field("openLoomix", &LTEPortSettings::open_loomix),
                                         Field("openMQTT", &LTEPortSettings::open_mqtt),
                                         Field("openUM", &LTEPortSettings::open_um));

  bool operator==(const LTEPortSettings&) const = default;
};

struct LTESettings {
  std::optional<bool> lte_mode;
  // In LTE mode: "no APN", "disconnected", "connecting", a status of the modem, or "connected".
  std::optional<std::string> lte_status;
  // The modem's signal quality ("csq").
  std::optional<int> lte_strengh;
  std::optional<std::string> selected_apn;
  std::vector<std::string> registered_apns;
  std::vector<std::string> preinstalled_apns;
  LTEPortSettings ports;

  static constexpr auto kFields =
      Fields(Field("lteMode", &LTESettings::lte_mode).OmitEmpty(),
             Field("lteStatus", &LTESettings::lte_status).OmitEmpty(),
             Field("lteStrength", &LTESettings::lte_strengh).OmitEmpty(),
             Field("selectedAPN", &LTESettings::selected_apn).OmitEmpty(),
             Field("registeredAPNs", &LTESettings::registered_apns).OmitEmpty(),
             Field("preinstalledAPNs", &LTESettings::preinstalled_apns).OmitEmpty(),
             Embed(&LTESettings::ports));
};

// What the service reports about the hub's network.
struct GeneralNICSettings {
  // The radio runs as an access point.
  bool ap_mode = false;
  // "wired", "wifi", another device type of the network manager, or empty in LTE mode.
  std::string type;
  WiFiSettings wifi;
  LTESettings lte;
  // In LTE mode, the LTE link's address settings.
  std::optional<NICSettings> wan;

  static constexpr auto kFields =
      Fields(Field("apMode", &GeneralNICSettings::ap_mode),
             Field("type", &GeneralNICSettings::type), Embed(&GeneralNICSettings::wifi),
             Embed(&GeneralNICSettings::lte), Field("wan", &GeneralNICSettings::wan).OmitEmpty());
};

// Reads the key-value listing of "nmcli dev show" and "nmcli conn show", which the hub's scripts
// also leave in "netdev.stat". Unknown lines are passed over; for a Wi-Fi device the SSID is the
// name of its connection.
GeneralNICSettings ParseDeviceListing(std::string_view text);

// The device that "nmcli dev stat" lists first as Ethernet with a cable plugged in, as type
// "wired"; without one the Wi-Fi device "wlan0".
GeneralNICSettings ChooseDevice(std::string_view device_table);

// The settings file of the wired script: the method and, for "manual", the address (with "/24"
// when it has no prefix length), the DNS servers and the gateway, one "key value" line each.
std::string WiredSettingsFile(const NICSettings& settings);

// The same for the Wi-Fi script, with the SSID, the passphrase and "hidden true" for a network that
// does not announce its name.
std::string WiFiSettingsFile(const WiFiSettings& settings);

}  // namespace velmor::admin
