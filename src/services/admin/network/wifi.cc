#include "services/admin/network/wifi.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/file.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/host/host_command.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

// `iw` prints a hidden network's name as escaped zero bytes.
constexpr std::string_view kHiddenName = "\\x00\\x00\\x00\\x00";
constexpr int kWeakestOffered = -90;

Result<std::string> RunIw(const Context& context, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "iw");
  HostCommandResult result = HostCommandOutput(context, OnHost(std::move(arguments)));
  if (!result.status) return result.status.error();
  return std::move(result.output);
}

// The second field of the first line whose first field is `key`.
std::optional<std::string> FirstValue(std::string_view text, std::string_view key) {
  for (const std::string& line : Split(text, "\n")) {
    const std::vector<std::string> fields = SplitWords(line);
    if (fields.size() >= 2 && fields[0] == key) return fields[1];
  }
  return std::nullopt;
}

Result<std::string> FindDevice(const Context& context) {
  const std::string listing = TRY(RunIw(context, {"dev"}));
  std::optional<std::string> device = FirstValue(listing, "Interface");
  if (!device) return Error("no Interface line found in 'iw dev' response");
  return std::move(*device);
}

Result<std::string> CountryInForce(const Context& context) {
  const std::string listing = TRY(RunIw(context, {"reg", "get"}));
  const std::optional<std::string> country = FirstValue(listing, "country");
  if (!country) return Error("no country line found in 'iw reg get' response");
  return std::string(Cut(*country, ":").before);
}

// The (name, code) of each readable template, in byte order of the names.
std::vector<std::pair<std::string, std::string>> ReadTemplates(const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> codes;
  Result<std::vector<FolderEntry>> entries = ListFolder(folder);
  if (!entries) {
    fmt::print(stderr, "fail to read /opt/velmorhub/wificonfig_templates, {}\n", entries.error());
    return codes;
  }
  for (const FolderEntry& entry : *entries) {
    Result<std::string> code = ReadCountryCode(entry.path);
    if (!code) {
      fmt::print(stderr, "fail to get WiFi country code from {}, {}\n", entry.path, code.error());
      continue;
    }
    const size_t dot = entry.name.rfind('.');
    codes.emplace_back(entry.name.substr(0, dot), std::move(*code));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace

bool IsAPMode(const NetworkPlaces& places) {
  const Result<std::string> flag =
      ReadRegularFile(JoinPath(places.config_folder, "apflag"), kLargestNetworkFile);
  // "ap=0", not "ap=1", is the access point: the scripts count the radio's modes from zero.
  return flag && AsciiLower(TrimSpace(*flag)) == "ap=0";
}

Result<std::string> ReadCountryCode(const std::string& template_file) {
  const std::string text = TRY(ReadRegularFile(template_file, kLargestNetworkFile));
  for (const std::string& line : Split(text, "\n")) {
    std::string_view trimmed = TrimSpace(line);
    if (ConsumePrefix(trimmed, "ccode=")) return std::string(trimmed);
  }
  return std::string();
}

std::vector<SeenNetwork> ParseIwScan(std::string_view text) {
  std::vector<SeenNetwork> networks;
  for (const std::string& line : Split(text, "\n")) {
    std::string_view trimmed = TrimSpace(line);
    const std::vector<std::string> fields = SplitWords(trimmed);
    if (fields.size() < 2) continue;
    if (fields[0] == "BSS") {
      networks.push_back({.address = fields[1]});
    } else if (networks.empty()) {
      continue;
    } else if (fields[0] == "SSID:") {
      // The whole name after the key and its one separator: it may hold blanks, even leading ones.
      trimmed.remove_prefix(std::string_view("SSID: ").size());
      networks.back().ssid = std::string(trimmed);
    } else if (fields[0] == "signal:") {
      if (const Result<double> signal = ParseFloat(fields[1])) {
        networks.back().signal = TruncateOrLowest<int>(*signal);
      }
    }
  }
  return networks;
}

std::vector<std::string> OfferedNetworks(std::vector<SeenNetwork> networks) {
  std::erase_if(networks, [](const SeenNetwork& network) {
    return network.ssid.empty() || network.ssid == "--" || network.ssid.starts_with(kHiddenName) ||
           network.signal == 0 || network.signal < kWeakestOffered;
  });
  std::stable_sort(networks.begin(), networks.end(),
                   [](const SeenNetwork& a, const SeenNetwork& b) { return a.signal > b.signal; });
  std::vector<std::string> ssids;
  ssids.reserve(networks.size());
  for (SeenNetwork& network : networks) ssids.push_back(std::move(network.ssid));
  return ssids;
}

std::vector<std::string> ParseNetworkManagerScan(std::string_view text) {
  std::vector<std::string> ssids;
  const std::vector<std::string> lines = Split(text, "\n");
  if (lines.empty()) return ssids;
  // The BSSID column's title holds "SSID" too, so the SSID column is the last one so named.
  const size_t begin = lines[0].rfind("SSID");
  const size_t end = lines[0].find("MODE");
  if (begin == std::string::npos || end == std::string::npos || end <= begin) return ssids;
  for (size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].size() < end) continue;
    const std::string_view ssid = TrimSpace(std::string_view(lines[i]).substr(begin, end - begin));
    if (ssid.empty() || ssid.find_first_not_of('-') == std::string_view::npos) continue;
    ssids.emplace_back(ssid);
  }
  return ssids;
}

std::vector<std::string> RemoveRepeats(std::vector<std::string> ssids) {
  std::vector<std::string> unique;
  for (std::string& ssid : ssids) {
    if (std::find(unique.begin(), unique.end(), ssid) == unique.end()) {
      unique.push_back(std::move(ssid));
    }
  }
  return unique;
}

WiFiRadio WiFiRadio::InitWiFiInfo(const Context& context, const NetworkPlaces& places) {
  Result<std::string> device = FindDevice(context);
  if (!device) {
    fmt::print(stderr, "fail to get WiFi device, {}\n", device.error());
    return WiFiRadio(std::nullopt, std::nullopt, places);
  }
  const std::vector<std::pair<std::string, std::string>> codes =
      ReadTemplates(places.templates_folder);
  WiFiCountry country;
  for (const auto& [name, code] : codes) country.availables.push_back(name);
  if (const Result<std::string> code = CountryInForce(context); !code) {
    fmt::print(stderr, "fail to get WiFi country code, {}\n", code.error());
  } else if (!code->empty()) {
    const auto found = std::find_if(codes.begin(), codes.end(),
                                    [&](const auto& pair) { return pair.second == *code; });
    if (found != codes.end()) country.current = found->first;
  }
  return WiFiRadio(std::move(*device), std::move(country), places);
}

Status WiFiRadio::SetWiFiCountry(const Context& context, std::string_view name) const {
  if (!country_ || std::find(country_->availables.begin(), country_->availables.end(), name) ==
                       country_->availables.end()) {
    return Errorf("no such country code, {}", name);
  }
  const std::string code =
      TRY(ReadCountryCode(JoinPath(places_.templates_folder, fmt::format("{}.txt", name))));
  const HostCommandResult set = HostCommandOutput(context, OnHost({"iw", "reg", "set", code}));
  if (!set.status) {
    ServiceLog()->Print(set.output);
    return set.status;
  }
  return {};
}

Result<std::vector<std::string>> WiFiRadio::ListESSIDs(const Context& context, bool x64_hub,
                                                       bool debug) const {
  std::string listing;
  if (IsAPMode(places_)) {
    listing =
        TRY(ReadRegularFile(JoinPath(places_.data_folder, "wifiscan.txt"), kLargestNetworkFile));
  } else {
    HostCommand scan;
    if (x64_hub) {
      scan = Direct({"nmcli", "dev", "wifi", "list", "--rescan", "yes"});
    } else if (device_) {
      scan = OnHost({"iw", "dev", *device_, "scan"});
    } else {
      return Error("no Wi-Fi device was found at start");
    }
    HostCommandResult scanned = HostCommandOutput(context, scan);
    if (!scanned.status) {
      if (debug && !scanned.output.empty()) ServiceLog()->Print(scanned.output);
      return scanned.status.error();
    }
    listing = std::move(scanned.output);
  }
  return RemoveRepeats(x64_hub ? ParseNetworkManagerScan(listing)
                               : OfferedNetworks(ParseIwScan(listing)));
}

}  // namespace velmor::admin
