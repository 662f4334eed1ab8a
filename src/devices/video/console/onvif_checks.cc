// The ONVIF camera commands: the list of the cameras that answer a WS-Discovery probe, the full
// check of one camera, and the change of its discovery mode.

#include <fmt/format.h>

#include <set>

#include "base/duration_text.h"
#include "base/text.h"
#include "devices/video/console/console.h"
#include "net/onvif/discovery.h"
#include "net/url.h"

namespace velmor::console {
namespace {

constexpr std::string_view kDeviceServicePath = "/onvif/device_service";

// The port that an address of the scheme means when it names none.
std::string_view DefaultPort(std::string_view scheme) {
  return EqualsIgnoreCase(scheme, "https") ? "443" : "80";
}

// Whether the camera with the device service address `xaddr` is the one that `target` names. A
// host must be the address's host exactly, and a port given with it its port; a whole address is
// compared whole. A camera at 192.168.0.10 is therefore never taken for 192.168.0.1.
bool IsTarget(std::string_view target, std::string_view xaddr) {
  if (Contains(target, "://")) return target == xaddr;
  const Result<net::Url> wanted = net::Url::Parse(fmt::format("http://{}", target));
  const Result<net::Url> address = net::Url::Parse(xaddr);
  if (!wanted || !address || !EqualsIgnoreCase(wanted->Hostname(), address->Hostname())) {
    return false;
  }
  if (wanted->Port().empty()) return true;
  const std::string port = address->Port();
  return wanted->Port() == (port.empty() ? DefaultPort(address->scheme) : port);
}

// A device record for a camera that did not answer the probe, at the address of the target.
onvif::Device NewDevice(const Onvif& target) {
  std::string xaddr = target.target_ip;
  if (!xaddr.starts_with("http://")) xaddr = "http://" + xaddr;
  if (!xaddr.ends_with(kDeviceServicePath)) xaddr += kDeviceServicePath;
  return {.xaddr = std::move(xaddr), .user = target.username, .password = target.password};
}

// Whether an encoding matches what the snapshot or stream check looks for, in any letter case.
bool IsJpeg(std::string_view encoding) {
  const std::string lower = AsciiLower(encoding);
  return Contains(lower, "jpeg") || Contains(lower, "jpg");
}

bool IsH264(std::string_view encoding) { return Contains(AsciiLower(encoding), "h264"); }

// The tokens of the profiles of that encoding, or of all when none has it.
std::vector<std::string> ChooseTokens(const std::vector<onvif::MediaProfile>& profiles,
                                      bool (*matches)(std::string_view), std::ostream& report,
                                      std::string_view none_note) {
  std::vector<std::string> chosen;
  std::vector<std::string> all;
  for (const onvif::MediaProfile& profile : profiles) {
    all.push_back(profile.token);
    if (matches(profile.video_encoder_config.encoding)) chosen.push_back(profile.token);
  }
  if (!chosen.empty()) return chosen;
  report << none_note << "\n";
  return all;
}

// The check of the snapshot or of the stream addresses.
struct UriCheck {
  std::string_view heading;
  std::string_view what;  // As the fatal message names it.
  bool (*matches)(std::string_view encoding);
  std::string_view none_note;
  Result<onvif::MediaUri> (*uri)(const Context& context, const onvif::Device& device,
                                 const std::string& token);
};

constexpr UriCheck kSnapshotCheck{
    "=== GetSnapshotUri ===", "snapshots", IsJpeg, "No JPEG profile!",
    [](const Context& context, const onvif::Device& device, const std::string& token) {
      return device.GetSnapshotUri(context, token);
    }};
constexpr UriCheck kStreamCheck{
    "=== GetStreamUri ===", "streams", IsH264, "No H264 profile!",
    [](const Context& context, const onvif::Device& device, const std::string& token) {
      return device.GetStreamUri(context, token, "RTSP");
    }};

// Asks for the address of each profile of the encoding, and prints each or its error.
Status CheckMediaUris(const Context& context, const onvif::Device& device, const UriCheck& check,
                      std::ostream& report) {
  report << check.heading << "\n";
  const Result<std::vector<onvif::MediaProfile>> profiles = device.GetProfiles(context);
  if (!profiles) {
    report << "\n";
    return Errorf("Error occurred when checking {}: failed to get {} profiles: {}", check.what,
                  device.name, profiles.error());
  }
  for (const std::string& token : ChooseTokens(*profiles, check.matches, report, check.none_note)) {
    report << fmt::format("[{}] ", token);
    if (const Result<onvif::MediaUri> uri = check.uri(context, device, token)) {
      report << fmt::format("Uri: {}, Timeout: {}\n", uri->uri, uri->timeout);
    } else {
      report << fmt::format("Error: {}", uri.error());
    }
  }
  report << "\n";
  return {};
}

}  // namespace

std::vector<onvif::Device> Console::Discover() {
  onvif::Discovery discovery;
  discovery.SetTimeout(options_.discovery_timeout);
  const std::vector<onvif::Device> found = discovery.Scan(Context());
  for (const Error& error : discovery.LastScanErrors()) {
    Log(fmt::format("Error occurred during discovery: {}", error));
  }
  std::set<std::string> ids;
  std::vector<onvif::Device> devices;
  for (const onvif::Device& device : found) {
    if (ids.insert(device.id).second) devices.push_back(device);
  }
  return devices;
}

void Console::PrintDevice(int number, const onvif::Device& device) {
  report_ << fmt::format("[{}]\n", number) << fmt::format("ID:        {}\n", device.id)
          << fmt::format("Name:      {}\n", device.name)
          << fmt::format("XAddr:     {}\n", device.xaddr)
          << fmt::format("Reachable: {}\n", device.reachable)
          << fmt::format("Offset:    {}\n", FormatDuration(device.offset));
}

void Console::List() {
  report_ << "=== Scan ONVIF ===\n";
  int number = 0;
  for (const onvif::Device& device : Discover()) PrintDevice(++number, device);
}

onvif::Device Console::GetOrCreateDevice(const Onvif& target) {
  for (onvif::Device& device : Discover()) {
    if (!IsTarget(target.target_ip, device.xaddr)) continue;
    device.user = target.username;
    device.password = target.password;
    return device;
  }
  report_ << fmt::format("Error occurred when getting device: can't get camera by address {}: {}\n",
                         target.target_ip, "not found")
          << "Create device manually!\n";
  return NewDevice(target);
}

Status Console::Auto(const Onvif& target) {
  const Context context;
  onvif::Device device = GetOrCreateDevice(target);

  report_ << "=== Device ===\n";
  PrintDevice(0, device);
  report_ << "\n";

  report_ << "=== Others ===\n";
  if (const Result<std::string> mode = device.GetDiscoveryMode(context)) {
    report_ << fmt::format("Discovery mode: {}\n", *mode);
  } else {
    report_ << fmt::format("Error when getting discovery mode: {}", mode.error());
  }
  if (const Result<std::vector<std::string>> scopes = device.GetScopes(context)) {
    for (const std::string& scope : *scopes) report_ << fmt::format("Scope: {}\n", scope);
  } else {
    report_ << fmt::format("Error when getting scopes: {}", scopes.error());
  }
  report_ << "\n";

  report_ << "=== GetServices ===\n";
  const Result<std::vector<onvif::Service>> services = device.GetServices(context);
  if (!services) {
    report_ << "\n";
    return Errorf("Error occurred when checking services: failed to get {} services: {}",
                  device.name, services.error());
  }
  int number = 0;
  for (const onvif::Service& service : *services) {
    report_ << fmt::format("Service[{}]: {}, {}\n", ++number, service.namespace_uri, service.xaddr);
    if (Contains(service.namespace_uri, "media")) {
      report_ << "Media service found!\n";
      device.media_addr = service.xaddr;
    }
  }
  report_ << "\n";

  report_ << "=== GetProfiles ===\n";
  const Result<std::vector<onvif::MediaProfile>> profiles = device.GetProfiles(context);
  if (!profiles) {
    report_ << "\n";
    return Errorf("Error occurred when checking profiles: failed to get {} profiles: {}",
                  device.name, profiles.error());
  }
  number = 0;
  for (const onvif::MediaProfile& profile : *profiles) {
    const onvif::VideoEncoderConfig& encoder = profile.video_encoder_config;
    report_ << fmt::format(
        "Profile[{}]: {}, {}, {}, {}\n", ++number, profile.name, profile.token, encoder.encoding,
        fmt::format("{}x{}", encoder.resolution.width, encoder.resolution.height));
  }
  report_ << "\n";

  TRY(CheckMediaUris(context, device, kSnapshotCheck, report_));
  return CheckMediaUris(context, device, kStreamCheck, report_);
}

Status Console::SetDiscoverable(const Onvif& target, bool discoverable) {
  const Context context;
  const onvif::Device device = GetOrCreateDevice(target);
  const Status set =
      device.SetDiscoveryMode(context, discoverable ? "Discoverable" : "NonDiscoverable");
  if (!set) return Errorf("Error occurred when setting discovery mode: {}\n", set.error());
  const Result<std::string> mode = device.GetDiscoveryMode(context);
  if (!mode) return Errorf("Error occurred when getting discovery mode: {}\n", mode.error());
  report_ << fmt::format("Discovery mode: {}\n", *mode);
  return {};
}

}  // namespace velmor::console
