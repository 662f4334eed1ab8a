// What the hub asks of a dongle. What the dongle reports is in dongle_events.cc.

#include "devices/serial/zigbee/dongle.h"

#include <algorithm>
#include <utility>

#include "devices/serial/periodic_jobs.h"
#include "platform/log/log.h"

namespace velmor::zigbee {
namespace {

constexpr Duration kRestartPause = 3s;

// The start holds up the USB watcher, and so every other device that is plugged in meanwhile. A
// receiver that does not answer takes 20 seconds of it, and one with a full network less than 30 if
// it answers at once; what a slower one has not told by then, the polls read.
constexpr Duration kLongestStart = 30s;

constexpr int kLongestJoiningSeconds = 254;
constexpr int kCreationChecks = 10;
constexpr Duration kCreationCheckInterval = 1s;

// LUMI devices report their voltage about once an hour, which is their only regular sign of life.
// Older firmware does not pass that report on.
constexpr WhitelistEntry kLumiVoltage{kManufacturerLumi, kClusterBasic, 0xFF01};
constexpr AppVersion kFirstToTrackLumi{0, 10, 5, 1};

template <typename T>
void WarnIfFailed(const Result<T>& result, std::string_view what) {
  if (!result) log::Warn("Zigbee Receiver - Failed to {}: {}", what, result.error());
}

Status SendToCluster(const Device& device, ClusterId cluster,
                     const std::function<Status(Endpoint)>& send) {
  if (const std::optional<Endpoint> endpoint = device.FindEndpoint(cluster)) return send(*endpoint);
  return AnySucceeded({send(1), send(2)});
}

}  // namespace

Dongle::Dongle(Link link, Clock& clock, const ExtensionSettings& settings, Callbacks callbacks)
    : link_(std::make_shared<Link>(std::move(link))),
      core_(*link_->core),
      module_(*link_->module),
      clock_(clock),
      settings_(settings),
      callbacks_(std::move(callbacks)),
      network_(clock) {}

Dongle::~Dongle() { Stop(); }

Status Dongle::Start() {
  TRY(core_.Start());
  core_.SetDataHandler(&module_);
  core_.SetErrorHandler(&module_);
  module_.RegisterEventHandler(this);
  return {};
}

void Dongle::DidStart(const Context& context) {
  RunStartupCommands(context.WithTimeout(kLongestStart));

  const Status polling = tasks_.Spawn([this](const Context& running) {
    RunEvery(running, clock_, serial::kDonglePolling, [&] {
      // A receiver that does not answer yields no updates, and is asked again.
      RefreshNetworkStatus(running).Ignore();
      FetchDevices(running).Ignore();
    });
  });
  WarnIfFailed(polling, "start polling");
}

void Dongle::Stop() {
  tasks_.Cancel();
  module_.Done();

  core_.SetDataHandler(nullptr);
  core_.SetErrorHandler(nullptr);
  module_.RegisterEventHandler(nullptr);
  tasks_.Stop();
  network_.ClearDevices();

  const std::lock_guard lock(port_mutex_);
  core_.Stop();
}

bool Dongle::HasHungUp() const { return port_lost_ || core_.HasHungUp(); }

std::string Dongle::GetDeviceId() const {
  const std::lock_guard lock(mutex_);
  return device_id_;
}

AppVersion Dongle::GetVersion() const {
  const std::lock_guard lock(mutex_);
  return version_;
}

std::shared_ptr<Device> Dongle::GetJoinedDevice(std::string_view device_id) const {
  for (const std::shared_ptr<Device>& device : network_.GetDevices()) {
    if (device->GetDeviceId() == device_id) return device;
  }
  return nullptr;
}

void Dongle::RunStartupCommands(const Context& context) {
  WarnIfFailed(ReadVersion(context), "get firmware version");
  WarnIfFailed(module_.GetNetwork(context), "get network");
  if (callbacks_.identified) callbacks_.identified(*this);
  binds_devices_ = true;
  WarnIfFailed(AllowSomeNonStandardReports(context), "accept non-standard reports");
  WarnIfFailed(FetchDeviceModelNames(context), "fetch device model names");

  network_.ClearDevices();
  FetchDevices(context).Ignore();  // The next poll tries again.
}

Status Dongle::ReadVersion(const Context& context) {
  const AppVersion version = TRY(module_.GetVersion(context));
  {
    const std::lock_guard lock(mutex_);
    version_ = version;
  }

  const serial::TrackerControl control{.track_lumi = version.Raw() >= kFirstToTrackLumi.Raw()};
  Notify({.device_id = GetDeviceId(), .node_id = "", .payload = control});
  return {};
}

Status Dongle::AllowSomeNonStandardReports(const Context& context) {
  const std::vector<WhitelistEntry> entries = TRY(module_.GetWhitelistEntries(context));
  for (size_t index = 0; index < entries.size(); ++index) {
    log::Debug("Zigbee Receiver - Whitelist entry [{}]: {}", index, entries[index].String());
  }

  if (std::ranges::count(entries, kLumiVoltage) > 0) return {};
  return module_.AddWhitelistEntry(context, kLumiVoltage);
}

Status Dongle::FetchDeviceModelNames(const Context& context) {
  if (TRY(module_.GetNetworkDeviceCount(context)) <= 0) return {};

  const auto descriptions = TRY(module_.GetDeviceDescriptions(context));
  for (const auto& [id, model] : descriptions) SendEvent(id, serial::DeviceInfoData{model});
  return {};
}

Status Dongle::RefreshNetworkStatus(const Context& context) {
  TRY(module_.GetNetwork(context));
  return {};
}

Status Dongle::FetchDevices(const Context& context) {
  if (!network_.GetState()) return kErrNoNetwork;
  return module_.FetchDevices(context);
}

Status Dongle::EnableDeviceJoining(const Context& context, int seconds) {
  if (seconds < 1 || seconds > kLongestJoiningSeconds) return kErrInvalidDuration;
  if (const auto state = network_.GetState(); state && state->resetting) {
    return kErrRunningNetworkReset;
  }

  CreateNetworkIfNeeded(context).Ignore();  // A receiver that has one already refuses.
  return SetJoining(context, seconds);
}

Status Dongle::CreateNetworkIfNeeded(const Context& context) {
  if (const auto state = network_.GetState(); state && state->network_created) return {};
  TRY(module_.CreateNetwork(context));

  for (int check = 0; check < kCreationChecks && !tasks_.GetContext().Done(); ++check) {
    const Result<NetworkInfo> info = module_.GetNetwork(context);
    if (info && info->network_created) break;
    TRY(clock_.Sleep(context, kCreationCheckInterval));
  }
  return {};
}

Status Dongle::DisableDeviceJoining(const Context& context) {
  RearmEndOfJoining();
  return SetJoining(context, 0);
}

Status Dongle::DisableDeviceJoiningAfter(int seconds) {
  const Duration end = clock_.Elapsed() + std::chrono::seconds(seconds);
  return tasks_.Spawn([this, end, armed = RearmEndOfJoining()](const Context& running) {
    if (!clock_.Sleep(armed, end - clock_.Elapsed()) || armed.Done()) return;
    SetJoining(running, 0).Ignore();  // The receiver closes by itself too.
  });
}

// Cancels the timer that is pending, and gives the context for the next.
Context Dongle::RearmEndOfJoining() {
  const std::lock_guard lock(mutex_);
  if (end_of_joining_) end_of_joining_->Cancel();
  return end_of_joining_.emplace(tasks_.GetContext().WithCancel());
}

Status Dongle::SetJoining(const Context& context, int seconds) {
  TRY(module_.EnableJoining(context, seconds));

  const bool open = seconds > 0;
  if (network_.SetPermitJoinState(open)) {
    log::Info("Zigbee Receiver - Allow device to join: {}", open);
  }
  return {};
}

Status Dongle::ClearNetwork() {
  if (!network_.SetResettingState(true)) return {};

  // The receiver forgets its network as soon as it is asked, so its answer is awaited whatever
  // becomes of the request: a wait cut short by a client that left would keep the devices of a
  // network that is gone. Only stopping the dongle ends it.
  Status reset = module_.Reset(tasks_.GetContext());
  if (reset.Is(kErrRequestTimeout) && !HasHungUp()) return {};
  if (!reset) {
    network_.SetResettingState(false);
    return reset;
  }

  network_.Forget();
  RestartPort();
  return {};
}

// The receiver reboots after a reset. Only stopping the dongle cuts the pause short: a cancelled
// request must not leave the port closed.
void Dongle::RestartPort() {
  const std::lock_guard lock(port_mutex_);
  core_.Stop();
  if (clock_.Sleep(tasks_.GetContext(), kRestartPause)) port_lost_ = !core_.Start();
}

Status Dongle::RemoveDevice(const Context& context, std::string_view device_id) {
  if (const auto state = network_.GetState(); state && state->permit_join) {
    return kErrRemoveNotAllowed;
  }
  const std::shared_ptr<Device> device = GetJoinedDevice(device_id);
  if (!device) return {};

  TRY(module_.RemoveDevice(context, device->Id()));
  DeviceLeft(device->Id());
  return {};
}

Status Dongle::SetDeviceOn(const Context& context, const Device& device, bool on) {
  return SendToCluster(device, kClusterOnOff, [&](Endpoint endpoint) {
    return module_.SetOnOff(context, device.Id(), endpoint, on);
  });
}

Status Dongle::SetDeviceLevel(const Context& context, const Device& device, int level) {
  return SendToCluster(device, kClusterLevelControl, [&](Endpoint endpoint) {
    return module_.SetLevel(context, device.Id(), endpoint, level);
  });
}

Status Dongle::SetLight(const Context& context, const Device& device, const Color& color) {
  return SendToCluster(device, kClusterColorControl, [&](Endpoint endpoint) {
    return module_.SetLight(context, device.Id(), endpoint, color);
  });
}

}  // namespace velmor::zigbee
