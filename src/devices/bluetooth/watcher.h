// Finds the supported sensors around the hub and reports them found and lost. Connected sensors
// are connected while the pairing window is open; advertising sensors are followed only with
// continuous scanning, and are lost 120 seconds after their last advertisement. A connected
// sensor is lost when its connection ends.

#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "base/clock.h"
#include "base/task.h"
#include "devices/bluetooth/device.h"

namespace velmor::ble {

// Called under the watcher's lock: it must not call the watcher.
class BleHandler {
 public:
  virtual ~BleHandler() = default;
  virtual void DeviceAdded(const std::shared_ptr<BleDevice>& device) = 0;
  virtual void DeviceRemoved(const std::shared_ptr<BleDevice>& device) = 0;
};

// Whether the configuration file switches continuous scanning on. Logs why it does not when the
// file cannot be read.
bool ReadContinuousScanSetting(const std::string& config_file);

// All methods may be called from any thread.
class BleDeviceWatcher {
 public:
  inline static constexpr Duration kSilenceLimit = 120s;
  inline static constexpr Duration kStartupWindow = 20s;
  // Any radio in range may advertise under ever new addresses.
  inline static constexpr size_t kMaxAdvertisers = 512;
  // Each attempt takes up to ten seconds; a device left out is tried at its next advertisement.
  inline static constexpr size_t kMaxWaitingAttempts = 4;

  // Takes `adapter`; `clock` and `advertisements` must outlive this.
  BleDeviceWatcher(std::unique_ptr<Adapter> adapter, Clock& clock,
                   AdvertisingDataHandler& advertisements, bool continuous_scan);
  ~BleDeviceWatcher();

  // Set before Start(). Returns once no report to the handler it replaces is being made.
  void SetHandler(BleHandler* handler);

  // Opens the pairing window for a while, and scans for good when continuous scanning is on.
  void Start();

  void EnableConnModePairing();
  void DisableConnModePairing();

  // Keeps the window that Start() opened from being closed at the end of its time.
  void CancelStartupWindow();

  bool IsPairing() const { return can_connect_; }

 private:
  struct Advertiser {
    std::shared_ptr<BleDevice> device;
    Duration last_seen{};
  };

  void Scan(const Context& context);
  void OnScanResult(const ScanResult& result);
  void AddConnectable(const Context& context, const ScanResult& result);
  void ProcessAdvertisement(const ScanResult& result);
  // Removes the advertisers that have been silent too long, for as long as there are any.
  void Sweep(const Context& context);
  void OnConnectionChanged(const std::string& address, bool connected);

  // The handler, which may be told of devices while this lives.
  struct Reporting {
    std::shared_lock<std::shared_mutex> lock;
    BleHandler* handler;
  };
  Reporting Handler() const;

  const std::unique_ptr<Adapter> adapter_;
  Clock& clock_;
  AdvertisingDataHandler& advertisements_;
  const bool continuous_scan_;
  std::atomic<bool> can_connect_ = false;

  mutable std::shared_mutex handler_mutex_;
  BleHandler* handler_ = nullptr;

  // Held through a connection attempt, so that attempts run one at a time, and without `mutex_`,
  // so that advertisements go on meanwhile.
  std::mutex attempt_mutex_;

  // Held through the processing of an advertisement.
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<BleDevice>> connected_;
  std::map<std::string, Advertiser> advertising_;
  bool sweeping_ = false;
  bool advertisers_full_ = false;  // Told once each time the bound is reached.

  std::mutex pending_mutex_;
  std::set<std::string> connecting_;  // Addresses with an attempt waiting or running.

  std::mutex scan_mutex_;
  bool scan_wanted_ = false;

  std::mutex startup_mutex_;
  std::optional<CancelableContext> startup_window_;

  TaskGroup tasks_;
};

}  // namespace velmor::ble
