// WS-Discovery (April 2005) of ONVIF cameras: from every IPv4 address of the host, one multicast
// Probe for network video transmitters, then the ProbeMatch replies of a fixed window, each made
// into a device record whose service address has answered a request for its date and time.

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/time.h"
#include "net/address.h"
#include "net/onvif/device.h"

namespace velmor::onvif {

inline constexpr uint16_t kProbePort = 50000;
inline constexpr std::string_view kDiscoveryGroup = "239.255.255.250:3702";
inline constexpr ErrorKind kErrWrongDiscoveryResponse{
    "response is not related to discovery request"};

struct ProbeMatch {
  std::string types;
  std::string scopes;
  std::string xaddrs;
  std::string metadata_version;
  std::string endpoint_reference_address;
};

// Whether a reply's device address may be asked. Any host may reply, naming any address.
using AddressRule = std::function<bool(std::string_view xaddr)>;

// Refuses an address whose host is no IP address, or is a loopback, unspecified or multicast one,
// or one of this host's own (`own`): a reply would otherwise have the hub post to its own services,
// or give a device a name in another's form.
AddressRule RefuseOwnAndNamedAddresses(std::vector<net::IpAddress> own);

struct DiscoveryResult {
  std::string addr;  // The local address that the probe went from.
  std::vector<Device> devices;
  std::optional<Error> err;
};

// One scanner must not run two scans at the same time: every probe binds port 50000 on its
// address for its whole window, so a second scan on the host fails to bind there and says so.
class Discovery {
 public:
  // The window of each probe; zero, the default, finds nothing.
  void SetTimeout(Duration timeout) { timeout_ = timeout; }

  // With `refuse_own`, each scan keeps of every reply only the addresses that
  // RefuseOwnAndNamedAddresses() of the host's addresses at that moment lets pass.
  void SetRefuseOwnAddresses(bool refuse_own) { refuse_own_ = refuse_own; }

  // Probes from every global unicast IPv4 address at once and waits for every probe. A device
  // seen through two addresses is listed twice. The errors are kept for LastScanErrors().
  std::vector<Device> Scan(const Context& context);
  const std::vector<Error>& LastScanErrors() const { return errors_; }

 private:
  Duration timeout_{};
  bool refuse_own_ = false;
  std::vector<Error> errors_;
};

// The probe of one local address. Replies are gathered for the whole window first and only then
// tried, so that a device at a dead address costs no other device its reply. A device that replies
// more than once is kept once, one host gives at most 8 devices, the first 1,024 devices are kept,
// and the tries end 10 s after the window: a device not tried by then is listed with its first
// address, unreachable. With `rule`, only the addresses that it lets pass count, and a reply with
// none is dropped. Each device's `source` is the host that replied.
DiscoveryResult DiscoverDevices(const Context& context, std::string_view local_address,
                                Duration window, const AddressRule& rule = nullptr);

// `match` with only those of its addresses that `rule` lets pass; fails when none is left.
Result<ProbeMatch> KeepAddresses(ProbeMatch match, const AddressRule& rule);

// The Probe datagram with the message identifier "urn:uuid:...".
std::string BuildProbe(std::string_view message_id);

// The first ProbeMatch of a reply to `message_id`. Fails for a datagram that does not parse, with
// kErrWrongDiscoveryResponse for a reply to another probe, and for one whose match names no
// address.
Result<ProbeMatch> ReadDiscoveryResponse(std::string_view datagram, std::string_view message_id);

// The device of a match before it is tried: the first address, the id without "urn:uuid:", and
// the name from the ONVIF name scope, with "_" as blanks.
Device DeviceFromProbeMatch(const ProbeMatch& match);

// Tries the match's addresses in order and takes the first that answers, marked reachable with
// the offset of its clock. When none answers, the device keeps its first address.
Device CreateDeviceFromProbeMatch(const Context& context, const ProbeMatch& match);

struct Reachability {
  bool reachable = false;
  Time device_time;  // The device's UTC clock, or the local one when it tells no year.
};

// Asks the device service for its date and time, without credentials.
Reachability IsXaddrReachable(const Context& context, std::string_view xaddr);

}  // namespace velmor::onvif
