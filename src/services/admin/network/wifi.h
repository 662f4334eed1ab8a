// The hub's Wi-Fi radio: whether it runs as an access point, the countries whose regulatory rules
// it may follow and the one in force, and the networks in reach. The regulatory domain is read and
// set with the host's `iw`; the countries are the hub image's template files, each "NAME.txt" with
// a line "ccode=" and the two-letter code.

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "services/admin/network/settings.h"
#include "value/record.h"

namespace velmor::admin {

// Whether the radio runs as an access point: "apflag" in the configuration folder holds "ap=0" in
// any case. A missing or unreadable flag means it does not. Read anew at every call.
bool IsAPMode(const NetworkPlaces& places);

struct WiFiCountry {
  // The country in force; empty when unknown.
  std::string current;
  // The countries of the templates, in byte order.
  std::vector<std::string> availables;

  static constexpr auto kFields =
      Fields(Field("current", &WiFiCountry::current),
             Field("availables", &WiFiCountry::availables).NullIfEmpty());
};

// The code of a template: the rest of its first line that begins with "ccode=", or empty. Fails
// only when the file cannot be read.
Result<std::string> ReadCountryCode(const std::string& template_file);

// One access point that a scan has seen.
struct SeenNetwork {
  std::string address;
  std::string ssid;
  int signal = 0;  // dBm; 0 when not reported.
};

// The access points of an `iw dev DEVICE scan`, as listed.
std::vector<SeenNetwork> ParseIwScan(std::string_view text);

// The SSIDs that can be offered of a scan: hidden names, unknown signals and those weaker than
// -90 dBm left out, the strongest first.
std::vector<std::string> OfferedNetworks(std::vector<SeenNetwork> networks);

// The SSID column of `nmcli dev wifi list`, in the order of its lines, without hidden networks.
std::vector<std::string> ParseNetworkManagerScan(std::string_view text);

// The first occurrence of each SSID, in order.
std::vector<std::string> RemoveRepeats(std::vector<std::string> ssids);

// What the radio was found to be at start. Read-only afterwards, so any thread may use it.
class WiFiRadio {
 public:
  // Asks `iw` for the Wi-Fi device and the country in force, and reads the templates. What cannot
  // be found is reported on the standard error and left unknown.
  static WiFiRadio InitWiFiInfo(const Context& context, const NetworkPlaces& places);

  WiFiRadio(std::optional<std::string> device, std::optional<WiFiCountry> country,
            NetworkPlaces places)
      : device_(std::move(device)), country_(std::move(country)), places_(std::move(places)) {}

  // Absent when no Wi-Fi device was found.
  const std::optional<WiFiCountry>& Country() const { return country_; }
  // The country in force, or empty; it names the folder of the preinstalled APNs.
  std::string CurrentCountry() const { return country_ ? country_->current : std::string(); }

  // Sets the regulatory domain of one of the listed countries at once. Fails with "no such country
  // code, NAME" for any other; the output of a failed `iw` is logged.
  Status SetWiFiCountry(const Context& context, std::string_view name) const;

  // The SSIDs in reach, each once. In access-point mode the radio cannot scan, and the list that
  // the hub's scripts left in "wifiscan.txt" is read instead. The x64 hub scans with the network
  // manager, the others with `iw`. With `debug` the output of a failed scan is logged.
  Result<std::vector<std::string>> ListESSIDs(const Context& context, bool x64_hub,
                                              bool debug) const;

 private:
  std::optional<std::string> device_;
  std::optional<WiFiCountry> country_;
  NetworkPlaces places_;
};

}  // namespace velmor::admin
