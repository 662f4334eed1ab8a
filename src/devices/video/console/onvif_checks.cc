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

// Whether the camera with the device service address `xaddr` is the one at `address`. A host must
// be the address's host exactly, and a port given with it its port; a whole address is compared
// whole. A camera at 192.168.0.10 is therefore never taken for 192.168.0.1.
bool IsAt(std::string_view address, std::string_view xaddr) {
  if (Contains(address, "://")) return address == xaddr;
  const Result<net::Url> wanted = net::Url::Parse(fmt::format("http://{}", address));
  const Result<net::Url> found = net::Url::Parse(xaddr);
  if (!wanted || !found || !EqualsIgnoreCase(wanted->Hostname(), found->Hostname())) return false;
  if (wanted->Port().empty()) return true;
  const std::string port = found->Port();
  return wanted->Port() == (port.empty() ? DefaultPort(found->scheme) : port);
}

// A record for a camera that did not answer the probe, at the target's address.
onvif::Device NewDevice(const Onvif& target) {
  std::string xaddr = target.target_ip;
  if (!xaddr.starts_with("http://")) xaddr = "http://" + xaddr;
  if (!xaddr.ends_with(kDeviceServicePath)) xaddr += kDeviceServicePath;
  return {.xaddr = std::move(xaddr), .user = target.username, .password = target.password};
}

// What the snapshot and the stream checks look for, in any letter case.
bool IsJpeg(std::string_view encoding) {
  const std::string lower = AsciiLower(encoding);
  return Contains(lower, "jpeg") || Contains(lower, "jpg");
}

bool IsH264(std::string_view encoding) { return Contains(AsciiLower(encoding), "h264"); }

// The tokens of the profiles of the chosen encoding; of all, after the note, when none has it.
std::vector<std::string> ChooseTokens(const std::vector<onvif::MediaProfile>& profiles,
                                      const Console::UriChoice& choice, std::ostream& report) {
  std::vector<std::string> chosen;
  std::vector<std::string> all;
  for (const onvif::MediaProfile& profile : profiles) {
    all.push_back(profile.token);
    if (choice.matches(profile.video_encoder_config.encoding)) chosen.push_back(profile.token);
  }
  if (!chosen.empty()) return chosen;
  report << choice.none_note << "\n";
  return all;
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

void Console::List() {
  report_ << "=== Scan ONVIF ===\n";
  int number = 0;
  for (const onvif::Device& device : Discover()) PrintDevice(++number, device);
}

Result<onvif::Device> Console::Find(const std::string& address) {
  for (onvif::Device& device : Discover()) {
    if (IsAt(address, device.xaddr)) return std::move(device);
  }
  return Error("not found");
}

Result<onvif::Device> Console::GetDevice(const Onvif& target) {
  onvif::Device device =
      TRY(Find(target.target_ip), "can't get camera by address {}", target.target_ip);
  device.user = target.username;
  device.password = target.password;
  return device;
}

onvif::Device Console::GetOrMakeDevice(const Onvif& target) {
  Result<onvif::Device> device = GetDevice(target);
  if (device) return std::move(device).Take();
  report_ << fmt::format("Error occurred when getting device: {}\n", device.error())
          << "Create device manually!\n";
  return NewDevice(target);
}

Status Console::Auto(const Onvif& target) {
  const Context context;
  onvif::Device device = GetOrMakeDevice(target);
  CheckDevice(device);
  CheckDeviceInfo(context, device);
  TRY(CheckService(context, device), "Error occurred when checking services");
  TRY(CheckProfiles(context, device), "Error occurred when checking profiles");
  TRY(CheckSnapshotUri(context, device), "Error occurred when checking snapshots");
  TRY(CheckStreamUri(context, device), "Error occurred when checking streams");
  return {};
}

Status Console::SetDiscoverable(const Onvif& target, bool discoverable) {
  const Context context;
  const onvif::Device device = GetOrMakeDevice(target);
  const Status set =
      device.SetDiscoveryMode(context, discoverable ? "Discoverable" : "NonDiscoverable");
  if (!set) return Errorf("Error occurred when setting discovery mode: {}\n", set.error());
  const Result<std::string> mode = device.GetDiscoveryMode(context);
  if (!mode) return Errorf("Error occurred when getting discovery mode: {}\n", mode.error());
  report_ << fmt::format("Discovery mode: {}\n", *mode);
  return {};
}

void Console::CheckDevice(const onvif::Device& device) {
  report_ << "=== Device ===\n";
  PrintDevice(0, device);
  report_ << "\n";
}

void Console::CheckDeviceInfo(const Context& context, const onvif::Device& device) {
  report_ << "=== Others ===\n";
  if (const Result<std::string> mode = device.GetDiscoveryMode(context)) {
    report_ << fmt::format("Discovery mode: {}\n", *mode);
  } else {
    report_ << fmt::format("Error when getting discovery mode: {}", mode.error());
  }
  if (const Result<std::vector<std::string>> scopes = device.GetScopes(context)) {
    PrintScopes(*scopes);
  } else {
    report_ << fmt::format("Error when getting scopes: {}", scopes.error());
  }
  report_ << "\n";
}

Status Console::CheckService(const Context& context, onvif::Device& device) {
  report_ << "=== GetServices ===\n";
  const Result<std::vector<onvif::Service>> services = device.GetServices(context);
  if (!services) {
    report_ << "\n";
    return Errorf("failed to get {} services: {}", device.name, services.error());
  }
  int number = 0;
  for (const onvif::Service& service : *services) {
    PrintService(++number, service);
    if (Contains(service.namespace_uri, "media")) {
      report_ << "Media service found!\n";
      device.media_addr = service.xaddr;
    }
  }
  report_ << "\n";
  return {};
}

Status Console::CheckProfiles(const Context& context, const onvif::Device& device) {
  report_ << "=== GetProfiles ===\n";
  const Result<std::vector<onvif::MediaProfile>> profiles = device.GetProfiles(context);
  if (!profiles) {
    report_ << "\n";
    return Errorf("failed to get {} profiles: {}", device.name, profiles.error());
  }
  int number = 0;
  for (const onvif::MediaProfile& profile : *profiles) PrintProfile(++number, profile);
  report_ << "\n";
  return {};
}

Status Console::CheckSnapshotUri(const Context& context, const onvif::Device& device) {
  return CheckUris(context, device, {"=== GetSnapshotUri ===", IsJpeg, "No JPEG profile!"},
                   [&](const std::string& token) { return device.GetSnapshotUri(context, token); });
}

Status Console::CheckStreamUri(const Context& context, const onvif::Device& device) {
  return CheckUris(
      context, device, {"=== GetStreamUri ===", IsH264, "No H264 profile!"},
      [&](const std::string& token) { return device.GetStreamUri(context, token, "RTSP"); });
}

Status Console::CheckUris(const Context& context, const onvif::Device& device,
                          const UriChoice& choice, const UriRequest& request) {
  report_ << choice.heading << "\n";
  const Result<std::vector<onvif::MediaProfile>> profiles = device.GetProfiles(context);
  if (!profiles) {
    report_ << "\n";
    return Errorf("failed to get {} profiles: {}", device.name, profiles.error());
  }
  for (const std::string& token : ChooseTokens(*profiles, choice, report_)) {
    PrintMediaUri(token, request(token));
  }
  report_ << "\n";
  return {};
}

void Console::PrintDevice(int number, const onvif::Device& device) {
  report_ << fmt::format("[{}]\n", number) << fmt::format("ID:        {}\n", device.id)
          << fmt::format("Name:      {}\n", device.name)
          << fmt::format("XAddr:     {}\n", device.xaddr)
          << fmt::format("Reachable: {}\n", device.reachable)
          << fmt::format("Offset:    {}\n", FormatDuration(device.offset));
}

void Console::PrintScopes(const std::vector<std::string>& scopes) {
  for (const std::string& scope : scopes) report_ << fmt::format("Scope: {}\n", scope);
}

void Console::PrintService(int number, const onvif::Service& service) {
  report_ << fmt::format("Service[{}]: {}, {}\n", number, service.namespace_uri, service.xaddr);
}

void Console::PrintProfile(int number, const onvif::MediaProfile& profile) {
  const onvif::VideoEncoderConfig& encoder = profile.video_encoder_config;
  report_ << fmt::format("Profile[{}]: {}, {}, {}, {}x{}\n", number, profile.name, profile.token,
                         encoder.encoding, encoder.resolution.width, encoder.resolution.height);
}

void Console::PrintMediaUri(const std::string& token, const Result<onvif::MediaUri>& uri) {
  report_ << fmt::format("[{}] ", token);
  if (uri) {
    report_ << fmt::format("Uri: {}, Timeout: {}\n", uri->uri, uri->timeout);
  } else {
    report_ << fmt::format("Error: {}", uri.error());
  }
}

}  // namespace velmor::console
