// The hub's network interface as the web interface shows and changes it. The state comes from the
// network manager's `nmcli`, run in the service's own container, and from the status file that the
// hub's scripts leave; a change is written to a short settings file for the hub's wired or Wi-Fi
// script, and takes full effect at the reboot that follows it.

#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "services/admin/host/host_command.h"
#include "services/admin/modes/modes.h"
#include "services/admin/network/lte.h"
#include "services/admin/network/settings.h"

namespace velmor::admin {

struct InterfaceReading {
  Status status;
  GeneralNICSettings settings;
  // What the commands printed and "netdev.stat" held, for the debug log; kept beside a failure.
  std::string output;
};

// The end of the Wi-Fi script: its output and exit status, -1 when it could not be started or a
// signal ended it. `status` fails only when the script was not reached at all.
struct WiFiScriptOutcome {
  Status status;
  std::string output;
  int exit_code = 0;
};

// Thread-safe.
class NetworkInterfaces {
 public:
  // `lte` is the LTE link of a second-generation hub, else null.
  NetworkInterfaces(NetworkPlaces places, LTELink* lte) : places_(std::move(places)), lte_(lte) {}

  // On a second-generation hub in LTE mode the hotspot and the LTE link. Otherwise the interface
  // that the status file, or else the network manager's device list, names: in access-point mode
  // as the status file says, else as the network manager reports it now.
  InterfaceReading GetNICSettings(const Context& context);

  // Hands the wired settings to "wiredinit.sh"; a non-zero exit is a failure.
  HostCommandResult UpdateNICSettings(const Context& context, const NICSettings& settings);

  // Hands the Wi-Fi client's settings to "wifiinit.sh".
  WiFiScriptOutcome InitWifi(const Context& context, const WiFiSettings& settings);

 private:
  // The status file's settings, read once; none until a read succeeds.
  std::optional<GeneralNICSettings> CachedStatus(std::string& output);

  NetworkPlaces places_;
  LTELink* lte_;
  std::mutex mutex_;
  std::optional<GeneralNICSettings> status_file_;
};

}  // namespace velmor::admin
