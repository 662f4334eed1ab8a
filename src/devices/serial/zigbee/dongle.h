// One Zigbee USB receiver. It owns its port and the module of its protocol generation, keeps its
// network up to date, and raises what the devices report as events.

#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/task.h"
#include "devices/serial/family/component.h"
#include "devices/serial/port/core.h"
#include "devices/serial/zigbee/device.h"
#include "devices/serial/zigbee/network.h"
#include "devices/serial/zigbee/protocol/module.h"

namespace velmor::zigbee {

inline constexpr ErrorKind kErrInvalidDuration{"permit join duration should be < 255s"};
inline constexpr ErrorKind kErrRunningNetworkReset{"network reset in progress"};
inline constexpr ErrorKind kErrRemoveNotAllowed{
    "remove device during permit join enabled not allowed"};
inline constexpr ErrorKind kErrNoNetwork{"network not available"};

// A port, and the module that speaks through it.
struct Link {
  std::unique_ptr<serial::Core> core;
  std::unique_ptr<Module> module;
};

// All methods may be called from any thread, also after Stop(), when requests fail. Those that take
// a context wait for the receiver, and must not be called from inside its events or callbacks.
class Dongle final : public serial::Peripheral, private EventHandler {
 public:
  static constexpr std::string_view kName = "Zigbee";

  struct Callbacks {
    std::function<void(Device&)> device_added;
    std::function<void(Device&)> device_removed;
    // Once during the start, after the dongle was asked for its id, whether it told it or not.
    std::function<void(Dongle&)> identified = nullptr;
    // When a device's model, learnt at any time, has given it an extension.
    std::function<void(Device&)> device_extended = nullptr;
  };

  // `clock` and `settings` must outlive the dongle and its devices.
  Dongle(Link link, Clock& clock, const ExtensionSettings& settings, Callbacks callbacks);
  ~Dongle() override;  // Stops.

  Status Start() override;

  // Reads the firmware version, the network and its devices for 30 seconds at most, logging what
  // fails; from then on the last two are read again every 10 seconds.
  void DidStart(const Context& context) override;

  void Stop() override;
  bool HasHungUp() const override;

  // The id of the coordinator; empty until the receiver has reported its network.
  std::string GetDeviceId() const;
  AppVersion GetVersion() const;
  std::optional<NetworkState> GetNetwork() const { return network_.GetState(); }

  // A device counts as recognised from the moment it joins, so these serve both listings.
  Devices GetJoinedDevices() const { return network_.GetDevices(); }
  std::shared_ptr<Device> GetJoinedDevice(std::string_view device_id) const;

  Status RefreshNetworkStatus(const Context& context);

  // Opens the network for 1 to 254 seconds, after creating it if need be. Fails with
  // kErrInvalidDuration or kErrRunningNetworkReset.
  Status EnableDeviceJoining(const Context& context, int seconds);

  // Both replace an earlier DisableDeviceJoiningAfter().
  Status DisableDeviceJoining(const Context& context);
  Status DisableDeviceJoiningAfter(int seconds);

  // Disbands the network, and reopens the port after 3 seconds. A first-generation receiver that
  // does not answer in time may still be at it: that is a success, and the network stays resetting.
  // The silence of one that is unplugged is a failure. The reset goes on when the caller gives up.
  Status ClearNetwork();

  // Reads the receiver's device table. Fails with kErrNoNetwork.
  Status FetchDevices(const Context& context);

  // Removing a device that is not there succeeds. Fails with kErrRemoveNotAllowed.
  Status RemoveDevice(const Context& context, std::string_view device_id);

  // Each goes to the device's endpoint for the command. When none is known it goes to endpoints 1
  // and 2, and succeeds when one of them takes it.
  Status SetDeviceOn(const Context& context, const Device& device, bool on);
  Status SetDeviceLevel(const Context& context, const Device& device, int level);
  Status SetLight(const Context& context, const Device& device, const Color& color);

 private:
  // In dongle.cc.
  void RunStartupCommands(const Context& context);
  Status ReadVersion(const Context& context);
  Status AllowSomeNonStandardReports(const Context& context);
  Status FetchDeviceModelNames(const Context& context);
  Status CreateNetworkIfNeeded(const Context& context);
  Status SetJoining(const Context& context, int seconds);
  Context RearmEndOfJoining();
  void RestartPort();

  // In dongle_events.cc.
  void DeviceInfoReceived(const DeviceInfo& info) override;
  void DeviceJoined(DeviceId id) override;
  void DeviceLeft(DeviceId id) override;
  void NetworkInfoReceived(const NetworkInfo& info) override;
  void OnNetworkDisband(bool success) override;
  void OnReceiveReport(const StatusReport& report) override;
  void OnReceiveUplinkData(const UplinkData& uplink) override;
  void OnReceiveExtensionData(DeviceId id, const serial::GenericData& data);
  // Tells whether the device is in the network now.
  bool AddDevice(const DeviceInfo& info);
  void QueueBind(DeviceId id);
  void BindQueued(const Context& context);
  void SendEvent(DeviceId node, serial::EventPayload payload);
  void SendAliveEvent(DeviceId node, std::optional<serial::OnlineStatus> become = std::nullopt);

  const std::shared_ptr<Link> link_;  // Shared with the extensions.
  serial::Core& core_;
  Module& module_;
  Clock& clock_;
  const ExtensionSettings& settings_;
  const Callbacks callbacks_;

  Network network_;
  std::atomic<bool> binds_devices_ = false;

  mutable std::mutex mutex_;
  std::string device_id_;
  AppVersion version_;
  std::optional<CancelableContext> end_of_joining_;
  std::deque<DeviceId> binds_;  // Those that joined and wait for their bind, each once.
  bool binding_ = false;        // Whether a task takes them.

  std::mutex port_mutex_;  // Keeps a restart from reopening the port of a stopped dongle.
  std::atomic<bool> port_lost_ = false;

  TaskGroup tasks_;
};

}  // namespace velmor::zigbee
