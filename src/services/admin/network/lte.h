// The second-generation hub's LTE link. In LTE mode the hub reaches the internet through its modem
// and runs its Wi-Fi radio as a hotspot; the link's firewall keeps the hub's services closed unless
// they are opened one by one. The radio and firewall work is the hub's scripts': the service keeps
// their configuration "apmode.conf", reads the status files that they leave, runs "ltemode.sh" and
// controls the host's connection service "vhubltecon".

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "services/admin/host/host_command.h"
#include "services/admin/network/access_point_names.h"
#include "services/admin/network/settings.h"

namespace velmor::admin {

// The items of "apmode.conf", one "key value" line each; an absent item is not the same as an empty
// one.
struct APModeConf {
  std::optional<std::string> apn;       // The APN in use.
  std::optional<std::string> lte_ssid;  // The hotspot in LTE mode.
  std::optional<std::string> lte_psk;
  std::optional<std::string> ap_ssid;  // The hotspot in access-point mode.
  std::optional<std::string> ap_psk;
  std::optional<int> channel;
  // A service is open on the LTE link when its line says "true".
  std::optional<bool> open_coord;
  std::optional<bool> open_loomix;
  std::optional<bool> open_mqtt;
  std::optional<bool> open_um;

  LTEPortSettings Ports() const;
};

// The items of an "apmode.conf" text. Values keep their inner blanks.
APModeConf ParseAPModeConf(std::string_view text);

// Fills the hotspot's items that `configuration` lacks from the "key=value" lines of the host's
// access-point daemon configuration.
void FillFromHostapd(APModeConf& configuration, std::string_view hostapd_text);

// The lines of "apmode.conf" after `change`: the lines of its items are replaced, or removed for an
// empty value, a zero channel or a closed service, and the items that had no line are appended.
// A key on several lines keeps its first, rewritten, and loses the rest, since the scripts read
// the last. The lines of the access-point mode's hotspot are never replaced.
std::vector<std::string> ChangeAPModeConfLines(std::vector<std::string> lines,
                                               const APModeConf& change);

// A status file of a network interface that the hub's scripts write from the interface's, the
// routing table's and the resolver's listings. Fails with "IP address missing" when it names no
// address; the method is "auto".
Result<NICSettings> ParseDeviceStatus(std::string_view text);

struct ModemStatus {
  std::optional<int> signal_quality;
  std::optional<std::string> status;
};

// "ltecon.stat": "csq=N" and "stat=TEXT" lines; the status is "connecting" when it has none.
ModemStatus ParseModemStatus(std::string_view text);

// What the LTE read reports.
struct LTEState {
  LTESettings lte;
  std::optional<NICSettings> wan;  // In LTE mode, once the link has an address.
  WiFiSettings hotspot;
};

// Thread-safe; it keeps nothing but where to look, and every read asks the files and the host anew.
class LTELink {
 public:
  LTELink(NetworkPlaces places, AccessPointNames& apns) : places_(std::move(places)), apns_(apns) {}

  // Whether LTE mode is on: "lteflag" holds "lte=1" in any case.
  bool IsLTEMode() const;

  // The configuration, the APNs and, in LTE mode, the link's status. Fails when the APN list cannot
  // be read, or in LTE mode when the hotspot's status file cannot be read or names no address.
  Result<LTEState> GetLTESettings(const Context& context);

  // Writes what the request changes of the selected APN, the open services and the hotspot, and
  // switches LTE mode on or off with "ltemode.sh" when `lte_mode` differs. The output is the
  // script's, kept beside its failure.
  HostCommandResult UpdateLTESettings(const Context& context, const LTESettings& lte,
                                      const WiFiSettings& hotspot);

  // Opens or closes each service whose flag differs, in a fixed order, and stops at the first
  // failure. Gives the output of the last run of the script, which records the change itself.
  HostCommandResult UpdateLTEPortSettings(const Context& context, const LTEPortSettings& ports);

  // Restarts the connection service, or stops it.
  HostCommandResult ConnectLTE(const Context& context, bool connect);

 private:
  // "apmode.conf" with the hotspot's missing items taken from "hostapd.conf".
  Result<APModeConf> GetAPModeConf() const;
  // Rewrites "apmode.conf" with `change`; a missing file is an empty one.
  Status SetAPModeConf(const APModeConf& change) const;
  bool IsLTEConnecting(const Context& context) const;

  NetworkPlaces places_;
  AccessPointNames& apns_;
};

}  // namespace velmor::admin
