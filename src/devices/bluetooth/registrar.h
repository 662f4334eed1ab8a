// Drives the watcher for the application: hands the devices that it finds to the registry, and
// opens and closes the discovery window, in which sensors in range are paired.

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/task.h"
#include "devices/bluetooth/watcher.h"

namespace velmor::ble {

class RegistrarHandler {
 public:
  virtual ~RegistrarHandler() = default;
  // A device has become present. Called under the watcher's lock.
  virtual void BleDeviceAdded(const std::shared_ptr<BleDevice>& device) = 0;
};

// All methods may be called from any thread.
class DeviceRegistrar final : public BleHandler {
 public:
  // `devices` and `clock` must outlive this.
  DeviceRegistrar(BleComponent& devices, Clock& clock);
  ~DeviceRegistrar() override;

  // Before Start(); none when the Bluetooth stack cannot be reached.
  void AddWatcher(std::unique_ptr<BleDeviceWatcher> watcher);
  void SetRegistrarHandler(RegistrarHandler* handler);

  void Start();

  // Stops reporting and forgets the devices.
  void Stop();

  bool IsBleDiscoveryEnabled() const { return discovery_on_; }

  // Opens the window for good, replacing one that would close. A window that the watcher opened
  // when it started stays too.
  void EnableBleDiscovery();

  // Opens the window for `seconds`; a negative number does nothing, and one of centuries opens it
  // for good.
  void EnableBleDiscoveryDuration(int64_t seconds);

  // A window's own end still comes, and closes the window again.
  void DisableBleDiscovery();

  void DeviceAdded(const std::shared_ptr<BleDevice>& device) override;
  void DeviceRemoved(const std::shared_ptr<BleDevice>& device) override;

 private:
  // Both under `mutex_`.
  void OpenWindow();
  void CloseWindow();

  BleComponent& devices_;
  Clock& clock_;
  std::unique_ptr<BleDeviceWatcher> watcher_;
  std::atomic<RegistrarHandler*> handler_ = nullptr;
  std::atomic<bool> discovery_on_ = false;

  std::mutex mutex_;
  std::optional<CancelableContext> window_end_;  // The pending end of the window.
  uint64_t window_number_ = 0;                   // Counts the windows opened.
  TaskGroup tasks_;
};

}  // namespace velmor::ble
