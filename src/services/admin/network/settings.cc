#include "services/admin/network/settings.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/text.h"
#include "platform/installation/paths.h"
#include "services/admin/host/host_paths.h"

namespace velmor::admin {
namespace {

// The network manager lists at most this many DNS servers that the hub keeps.
constexpr std::string_view kDnsKeys[] = {
    "IP4.DNS[1]:", "IP4.DNS[2]:", "IP4.DNS[3]:", "IP4.DNS[4]:"};

void AddDns(std::optional<std::string>& dns, const std::string& server) {
  dns = dns ? fmt::format("{},{}", *dns, server) : server;
}

void AppendItem(std::string& file, std::string_view key, std::string_view value) {
  fmt::format_to(std::back_inserter(file), "{} {}\n", key, value);
}

void AppendAddressItems(std::string& file, const NICSettings& settings) {
  if (settings.method != "manual") return;
  std::string address = settings.address.value_or("");
  if (!Contains(address, '/')) address += "/24";
  AppendItem(file, "address", address);
  AppendItem(file, "dns", settings.dns.value_or(""));
  AppendItem(file, "gateway", settings.gateway.value_or(""));
}

}  // namespace

NetworkPlaces NetworkPlaces::FromInstallation() {
  const std::string modem = installation::Path("/home/velmor/eg25g");
  return {.data_folder = CmDataDir(),
          .config_folder = CmConfDir(),
          .templates_folder = installation::Path("/opt/velmorhub/wificonfig_templates"),
          .hostapd_file = HostPath("etc/hostapd.conf"),
          .modem_folder = modem,
          .custom_apn_folder = JoinPath(modem, "customAPN")};
}

GeneralNICSettings ParseDeviceListing(std::string_view text) {
  GeneralNICSettings parsed;
  NICSettings& nic = parsed.wifi.nic;
  for (const std::string& line : Split(text, "\n")) {
    const std::vector<std::string> fields = SplitWords(TrimSpace(line));
    if (fields.size() < 2) continue;
    const std::string& key = fields[0];
    const std::string& value = fields[1];
    if (key == "GENERAL.DEVICE:") {
      nic.device = value;
    } else if (key == "GENERAL.TYPE:") {
      parsed.type = value == "ethernet" ? "wired" : value;
    } else if (key == "GENERAL.HWADDR:") {
      nic.mac_addr = value;
    } else if (key == "GENERAL.CONNECTION:") {
      const std::string name = Join(std::vector(fields.begin() + 1, fields.end()), " ");
      nic.connection = name == "--" ? std::string() : name;
    } else if (key == "IP4.ADDRESS[1]:") {
      nic.address = value;
    } else if (key == "IP4.GATEWAY:") {
      nic.gateway = value;
    } else if (key == kDnsKeys[0]) {
      nic.dns = value;
    } else if (key == kDnsKeys[1] || key == kDnsKeys[2] || key == kDnsKeys[3]) {
      AddDns(nic.dns, value);
    } else if (key == "ipv4.method:") {
      nic.method = value;
    } else if (key == "802-11-wireless.hidden:") {
      if (value == "yes" || value == "true") parsed.wifi.ssid_hidden = true;
    }
  }
  if (parsed.type == "wifi") parsed.wifi.ssid = nic.connection;
  return parsed;
}

GeneralNICSettings ChooseDevice(std::string_view device_table) {
  GeneralNICSettings chosen;
  for (const std::string& line : Split(device_table, "\n")) {
    const std::vector<std::string> fields = SplitWords(line);
    if (fields.size() >= 3 && fields[1] == "ethernet" && fields[2] != "unavailable") {
      chosen.type = "wired";
      chosen.wifi.nic.device = fields[0];
      return chosen;
    }
  }
  chosen.type = "wifi";
  chosen.wifi.nic.device = "wlan0";
  return chosen;
}

std::string WiredSettingsFile(const NICSettings& settings) {
  std::string file;
  AppendItem(file, "method", settings.method);
  AppendAddressItems(file, settings);
  return file;
}

std::string WiFiSettingsFile(const WiFiSettings& settings) {
  std::string file;
  AppendItem(file, "method", settings.nic.method);
  AppendItem(file, "ssid", settings.ssid.value_or(""));
  AppendItem(file, "password", settings.password.value_or(""));
  if (settings.ssid_hidden.value_or(false)) file += "hidden true\n";
  AppendAddressItems(file, settings.nic);
  return file;
}

}  // namespace velmor::admin
