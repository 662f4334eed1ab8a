#include "services/admin/network/lte.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/file.h"
#include "base/file_change.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/admin/host/host_file.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kConfigurationFile = "apmode.conf";
constexpr std::string_view kConnectionService = "vhubltecon";

// The texts of an item that "apmode.conf" holds as "key value".
struct TextItem {
  std::string_view key;
  std::optional<std::string> APModeConf::*member;
};

constexpr TextItem kTextItems[] = {
    {"apn", &APModeConf::apn},         {"lte-ssid", &APModeConf::lte_ssid},
    {"lte-psk", &APModeConf::lte_psk}, {"ap-ssid", &APModeConf::ap_ssid},
    {"ap-psk", &APModeConf::ap_psk},
};

// A service of the LTE link: its line in "apmode.conf", its name for "ltemode.sh" and its flags.
struct Service {
  std::string_view key;
  std::string_view script_name;
  std::optional<bool> APModeConf::*item;
  bool LTEPortSettings::*flag;
};

// In the order in which the script opens and closes them.
constexpr Service kServices[] = {
    {"open-coord", "coord", &APModeConf::open_coord, &LTEPortSettings::open_coord},
    {"open-loomix", "loomix", &APModeConf::open_loomix, &LTEPortSettings::open_loomix},
    {"open-mqtt", "mqtt", &APModeConf::open_mqtt, &LTEPortSettings::open_mqtt},
    {"open-um", "um", &APModeConf::open_um, &LTEPortSettings::open_um},
};

// The file's content; a missing file is an empty one.
Result<std::string> ReadIfPresent(const std::string& path) {
  Result<std::string> text = ReadRegularFile(path, kLargestNetworkFile);
  if (!text && text.error().Is(kErrNotFound)) return std::string();
  return text;
}

bool IsSet(const std::optional<std::string>& value) { return value && !value->empty(); }

std::vector<std::string> UpperSorted(std::vector<std::string> names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  for (std::string& name : names) keyed.emplace_back(utf8::ToUpper(name), std::move(name));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  for (auto& [upper, name] : keyed) sorted.push_back(std::move(name));
  return sorted;
}

}  // namespace

LTEPortSettings APModeConf::Ports() const {
  LTEPortSettings ports;
  for (const Service& service : kServices) {
    ports.*service.flag = (this->*service.item).value_or(false);
  }
  return ports;
}

APModeConf ParseAPModeConf(std::string_view text) {
  APModeConf configuration;
  for (const std::string& line : Split(text, "\n")) {
    const std::vector<std::string> fields = SplitWords(TrimSpace(line));
    if (fields.size() < 2) continue;
    const std::string& key = fields[0];
    // The value is the rest of the line after the key and one separator, blanks and all.
    const size_t key_end = line.find(key) + key.size();
    const std::string value = line.substr(std::min(line.size(), key_end + 1));
    for (const TextItem& item : kTextItems) {
      if (key == item.key) configuration.*item.member = value;
    }
    for (const Service& service : kServices) {
      if (key == service.key) configuration.*service.item = ParseBool(value).value_or(false);
    }
    if (key == "channel") configuration.channel = ParseInt<int>(TrimSpace(value)).value_or(0);
  }
  return configuration;
}

void FillFromHostapd(APModeConf& configuration, std::string_view hostapd_text) {
  const auto fill = [](std::optional<std::string>& item, const std::string& value) {
    if (!item) item = value;
  };
  for (const std::string& line : Split(hostapd_text, "\n")) {
    const Halves halves = Cut(line, "=");
    if (!halves.found) continue;
    const std::string_view key = halves.before;
    const std::string value(halves.after);
    if (key == "ssid") {
      fill(configuration.lte_ssid, value);
      fill(configuration.ap_ssid, value);
    } else if (key == "wpa_passphrase") {
      fill(configuration.lte_psk, value);
      fill(configuration.ap_psk, value);
    } else if (key == "channel" && !configuration.channel) {
      if (const Result<int> channel = ParseInt<int>(value)) configuration.channel = *channel;
    }
  }
}

std::vector<std::string> ChangeAPModeConfLines(std::vector<std::string> lines,
                                               const APModeConf& change) {
  APModeConf unwritten = change;
  // The scripts take the last line of a key, so a key that the change rewrites keeps one line, the
  // first, and its later lines go.
  std::set<std::string, std::less<>> rewritten;
  const auto rewrite = [&rewritten](std::string& line, std::string_view key, std::string text) {
    line = rewritten.emplace(key).second ? std::move(text) : std::string();
  };
  for (std::string& line : lines) {
    const std::vector<std::string> fields = SplitWords(TrimSpace(line));
    if (fields.size() < 2) continue;
    const std::string& key = fields[0];
    if (rewritten.contains(key)) {
      line.clear();
      continue;
    }
    for (const TextItem& item : kTextItems) {
      std::optional<std::string>& value = unwritten.*item.member;
      if (key != item.key || !value) continue;
      // The access-point mode's hotspot belongs to the hub's scripts: its lines stay.
      if (key != "ap-ssid" && key != "ap-psk") {
        rewrite(line, key, value->empty() ? std::string() : fmt::format("{} {}", key, *value));
      }
      value.reset();
    }
    if (key == "channel" && unwritten.channel) {
      rewrite(
          line, key,
          *unwritten.channel == 0 ? std::string() : fmt::format("channel {}", *unwritten.channel));
      unwritten.channel.reset();
    }
    for (const Service& service : kServices) {
      std::optional<bool>& open = unwritten.*service.item;
      if (key != service.key || !open) continue;
      rewrite(line, key, *open ? fmt::format("{} true", key) : std::string());
      open.reset();
    }
  }
  for (const TextItem& item : kTextItems) {
    if (const std::optional<std::string>& value = unwritten.*item.member; IsSet(value)) {
      lines.push_back(fmt::format("{} {}", item.key, *value));
    }
  }
  if (unwritten.channel.value_or(0) != 0) {
    lines.push_back(fmt::format("channel {}", *unwritten.channel));
  }
  for (const Service& service : kServices) {
    if ((unwritten.*service.item).value_or(false))
      lines.push_back(fmt::format("{} true", service.key));
  }
  std::erase_if(lines, [](const std::string& line) { return line.empty(); });
  return lines;
}

Result<NICSettings> ParseDeviceStatus(std::string_view text) {
  NICSettings settings{.method = "auto"};
  for (const std::string& line : Split(text, "\n")) {
    const std::vector<std::string> fields = SplitWords(TrimSpace(line));
    if (fields.size() < 2) continue;
    const std::string& first = fields[0];
    if (first.size() > 3 && first.starts_with("ww") && first.ends_with(":")) {
      settings.device = first.substr(0, first.size() - 1);
    } else if (first == "inet") {
      settings.address = fields[1];
    } else if (first == "ether") {
      settings.mac_addr = fields[1];
    } else if (first == "default" && fields[1] == "via" && fields.size() >= 3) {
      settings.gateway = fields[2];
    } else if (first == "nameserver") {
      settings.dns = settings.dns ? fmt::format("{},{}", *settings.dns, fields[1]) : fields[1];
    }
  }
  if (!settings.address) return Error("IP address missing");
  return settings;
}

ModemStatus ParseModemStatus(std::string_view text) {
  ModemStatus status;
  for (const std::string& line : Split(text, "\n")) {
    const std::vector<std::string> parts = Split(TrimSpace(line), "=");
    if (parts.size() < 2) continue;
    if (parts[0] == "csq") {
      if (const Result<int> quality = ParseInt<int>(parts[1])) status.signal_quality = *quality;
    } else if (parts[0] == "stat") {
      status.status = parts[1];
    }
  }
  if (!status.status) status.status = "connecting";
  return status;
}

bool LTELink::IsLTEMode() const {
  const Result<std::string> flag =
      ReadRegularFile(JoinPath(places_.data_folder, "lteflag"), kLargestNetworkFile);
  return flag && AsciiLower(TrimSpace(*flag)) == "lte=1";
}

Result<APModeConf> LTELink::GetAPModeConf() const {
  APModeConf configuration =
      ParseAPModeConf(TRY(ReadIfPresent(JoinPath(places_.config_folder, kConfigurationFile))));
  if (!configuration.lte_ssid || !configuration.lte_psk || !configuration.ap_ssid ||
      !configuration.ap_psk || !configuration.channel) {
    FillFromHostapd(configuration, TRY(ReadIfPresent(places_.hostapd_file)));
  }
  return configuration;
}

Status LTELink::SetAPModeConf(const APModeConf& change) const {
  const std::string path = JoinPath(places_.config_folder, kConfigurationFile);
  // Each change writes its own items into the file as it stands, so that one at the same time keeps
  // its own.
  const KeyedLocks::Held held = TRY(HoldFile(Context(), path));
  Result<std::vector<std::string>> lines = ReadHostLines(path);
  if (!lines && lines.error().Is(kErrNotFound)) lines = std::vector<std::string>();
  if (!lines) return lines.error();
  // Through a private file beside it: the file holds the hotspot's passphrase.
  return WriteHostFile(path, "apmode*", ChangeAPModeConfLines(std::move(*lines), change));
}

bool LTELink::IsLTEConnecting(const Context& context) const {
  const HostCommandResult active = HostCommandOutput(
      context, OnHost({"systemctl", "is-active", std::string(kConnectionService)}));
  const std::string_view state = TrimSpace(active.output);
  return active.status && (state == "active" || state == "activating");
}

Result<LTEState> LTELink::GetLTESettings(const Context& context) {
  LTEState state;
  const bool lte_mode = IsLTEMode();
  state.lte.lte_mode = lte_mode;
  const APModeConf configuration = TRY(GetAPModeConf());
  state.lte.ports = configuration.Ports();
  state.lte.selected_apn = configuration.apn;
  state.hotspot.ssid = configuration.lte_ssid;
  state.hotspot.password = configuration.lte_psk;

  const APNConf apns = TRY(apns_.ParseAPNConfFile());
  std::vector<std::string> registered;
  std::vector<std::string> preinstalled;
  for (const APN& apn : apns.apns) {
    registered.push_back(apn.name);
    if (apn.IsPreinstalled()) preinstalled.push_back(apn.name);
  }
  state.lte.registered_apns = UpperSorted(std::move(registered));
  state.lte.preinstalled_apns = UpperSorted(std::move(preinstalled));
  if (!lte_mode) return state;

  if (!configuration.apn) {
    state.lte.lte_status = "no APN";
  } else if (IsLTEConnecting(context)) {
    if (const Result<std::string> modem =
            ReadRegularFile(JoinPath(places_.data_folder, "ltecon.stat"), kLargestNetworkFile)) {
      const ModemStatus status = ParseModemStatus(*modem);
      state.lte.lte_status = status.status;
      state.lte.lte_strengh = status.signal_quality;
    }
    const Result<std::string> link =
        ReadRegularFile(JoinPath(places_.data_folder, "ltedev.stat"), kLargestNetworkFile);
    if (Result<NICSettings> wan =
            link ? ParseDeviceStatus(*link) : Result<NICSettings>(link.error())) {
      state.lte.lte_status = "connected";
      state.wan = std::move(*wan);
    }
  } else {
    state.lte.lte_status = "disconnected";
  }
  const std::string hotspot_text =
      TRY(ReadRegularFile(JoinPath(places_.data_folder, "wifidev.stat"), kLargestNetworkFile));
  NICSettings hotspot = TRY(ParseDeviceStatus(hotspot_text));
  hotspot.method = "manual";
  state.hotspot.nic = std::move(hotspot);
  return state;
}

HostCommandResult LTELink::UpdateLTESettings(const Context& context, const LTESettings& lte,
                                             const WiFiSettings& hotspot) {
  const Result<APModeConf> current = GetAPModeConf();
  if (!current) return {current.error(), {}};

  APModeConf change;
  bool changed = false;
  if (lte.selected_apn && lte.selected_apn != current->apn) {
    change.apn = lte.selected_apn;
    changed = true;
  }
  const LTEPortSettings open = current->Ports();
  for (const Service& service : kServices) {
    if (lte.ports.*service.flag != open.*service.flag) {
      change.*service.item = lte.ports.*service.flag;
      changed = true;
    }
  }
  // The access-point mode's hotspot goes with a change of the LTE mode's, so that the file keeps it
  // where it was taken from "hostapd.conf".
  if (hotspot.ssid && hotspot.ssid != current->lte_ssid) {
    change.lte_ssid = hotspot.ssid;
    change.ap_ssid = current->ap_ssid;
    changed = true;
  }
  if (hotspot.password && hotspot.password != current->lte_psk) {
    change.lte_psk = hotspot.password;
    change.ap_psk = current->ap_psk;
    changed = true;
  }
  if (changed) {
    if (const Status written = SetAPModeConf(change); !written) return {written.error(), {}};
  }
  if (lte.lte_mode && *lte.lte_mode != IsLTEMode()) {
    return HostCommandCombinedOutput(
        context, ProgramScript("ltemode.sh", {*lte.lte_mode ? "start" : "stop"}));
  }
  return {};
}

HostCommandResult LTELink::UpdateLTEPortSettings(const Context& context,
                                                 const LTEPortSettings& ports) {
  const Result<APModeConf> current = GetAPModeConf();
  if (!current) return {current.error(), {}};
  const LTEPortSettings open = current->Ports();
  HostCommandResult last;
  for (const Service& service : kServices) {
    const bool wanted = ports.*service.flag;
    if (wanted == open.*service.flag) continue;
    last = HostCommandCombinedOutput(
        context, ProgramScript("ltemode.sh", {"configFW", wanted ? "open" : "close",
                                              std::string(service.script_name)}));
    if (!last.status) return last;
  }
  return last;
}

HostCommandResult LTELink::ConnectLTE(const Context& context, bool connect) {
  return HostCommandCombinedOutput(context, OnHost({"systemctl", connect ? "restart" : "stop",
                                                    std::string(kConnectionService)}));
}

}  // namespace velmor::admin
