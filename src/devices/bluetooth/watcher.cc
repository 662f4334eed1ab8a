/*
 * Sorts the adapter's scan results by the sensor's name: advertising sensors are recorded at once,
 * connected ones are handed to a task that connects them. Both end in a map under `mutex_` and a
 * DeviceAdded report; a sweep or a lost connection takes them out again with DeviceRemoved. Each
 * report holds the handler's lock in shared mode. Where locks nest, `attempt_mutex_` comes before
 * `mutex_`, and `mutex_` before `handler_mutex_`; keep to that order, or threads can block each
 * other.
 */
#include "devices/bluetooth/watcher.h"

#include "base/file.h"
#include "base/path.h"
#include "devices/bluetooth/device_factory.h"
#include "platform/installation/paths.h"
#include "platform/log/log.h"
#include "value/json.h"

namespace velmor::ble {

bool ReadContinuousScanSetting(const std::string& config_file) {
  // The administration service writes this file: what lies at its name is read only when it is a
  // regular file.
  const Result<std::string> content = ReadSharedFile(FolderName(config_file), BaseName(config_file),
                                                     installation::kLargestSharedSettingsFile);
  if (!content) {
    log::Error("Device Watcher - Failed to read configuration file: - {}", content.error());
    return false;
  }
  const Result<Value> parsed = json::Parse(*content);
  if (!parsed || !parsed->IsObject()) {
    log::Error("Device Watcher - Failed to unmarshal configuration file: - {}",
               parsed ? Error("not a JSON object") : parsed.error());
    return false;
  }
  // A missing key and a value of another type, such as the string "true", both give null and so
  // count as off.
  const bool* enabled = (*parsed)["ContinuousScanEnabled"].IfBool();
  return enabled != nullptr && *enabled;
}

BleDeviceWatcher::BleDeviceWatcher(std::unique_ptr<Adapter> adapter, Clock& clock,
                                   AdvertisingDataHandler& advertisements, bool continuous_scan)
    : adapter_(std::move(adapter)),
      clock_(clock),
      advertisements_(advertisements),
      continuous_scan_(continuous_scan) {
  adapter_->SetConnectionHandler([this](const std::string& address, bool connected) {
    OnConnectionChanged(address, connected);
  });
  log::Info("Device Watcher - Continuous Scan {}", continuous_scan_ ? "ON" : "OFF");
}

// The adapter's callbacks are detached and the scan is stopped before the tasks, since all of them
// use this object's maps and locks.
BleDeviceWatcher::~BleDeviceWatcher() {
  adapter_->SetConnectionHandler(nullptr);
  adapter_->StopScan().Ignore();
  tasks_.Stop();
}

// Waits for each living Reporting, so a handler that called this from within a report would wait
// for itself.
void BleDeviceWatcher::SetHandler(BleHandler* handler) {
  const std::unique_lock lock(handler_mutex_);
  handler_ = handler;
}

// The pointer is read under the lock and returned with it. The caller must keep the whole
// Reporting until its call to the handler is over, or SetHandler() could return too early.
BleDeviceWatcher::Reporting BleDeviceWatcher::Handler() const {
  std::shared_lock lock(handler_mutex_);
  BleHandler* handler = handler_;
  return {std::move(lock), handler};
}

void BleDeviceWatcher::Start() {
  EnableConnModePairing();
  {
    const std::lock_guard lock(startup_mutex_);
    startup_window_ = tasks_.GetContext().WithCancel();
  }
  // Sleeps on the window's own context and not on the task's, so that CancelStartupWindow() can
  // end it. A cancelled sleep returns false, and pairing then stays on.
  const auto close_window = [this, window = *startup_window_](const Context& /*context*/) {
    if (clock_.Sleep(window, kStartupWindow)) DisableConnModePairing();
  };
  if (const Status spawned = tasks_.Spawn(close_window); !spawned) {
    log::Error("Device Watcher - Failed to start the pairing period - {}", spawned.error());
  }

  // With continuous scanning, EnableConnModePairing() leaves the scan alone, so it is started
  // here, once.
  if (continuous_scan_) {
    {
      const std::lock_guard lock(scan_mutex_);
      scan_wanted_ = true;
    }
    tasks_.Spawn([this](const Context& context) { Scan(context); }).Ignore();
  }
}

// Does nothing before Start(), when there is no window yet.
void BleDeviceWatcher::CancelStartupWindow() {
  const std::lock_guard lock(startup_mutex_);
  if (startup_window_) startup_window_->Cancel();
}

// May be called while a window is open: the second scan task then fails to start, logs that, and
// the running scan goes on.
void BleDeviceWatcher::EnableConnModePairing() {
  if (!continuous_scan_) {
    {
      const std::lock_guard lock(scan_mutex_);
      scan_wanted_ = true;
    }
    if (const Status spawned = tasks_.Spawn([this](const Context& context) { Scan(context); });
        !spawned) {
      log::Error("Device Watcher - Failed to start scan - {}", spawned.error());
    }
  }
  can_connect_ = true;
  log::Info("Device Watcher - Pairing Mode Enabled");
}

void BleDeviceWatcher::DisableConnModePairing() {
  if (!continuous_scan_) {
    Status stopped;
    {
      // A scan that has not begun yet does not begin.
      const std::lock_guard lock(scan_mutex_);
      // Scan() checks the flag and starts under this same lock. So a scan has either begun, and is
      // stopped by the next line, or it finds the flag false.
      scan_wanted_ = false;
      stopped = adapter_->StopScan();
    }
    if (!stopped) log::Error("Device Watcher - Failed to stop scan - {}", stopped.error());
  }
  can_connect_ = false;
  log::Info("Device Watcher - Pairing Mode Disabled");
}

void BleDeviceWatcher::Scan(const Context& context) {
  log::Info("Device Watcher - Start BLE device scan");
  {
    const std::lock_guard lock(scan_mutex_);
    if (!scan_wanted_) {
      log::Info("Device Watcher - Stop BLE device scan");
      return;
    }
    const Status started =
        adapter_->StartScan([this](const ScanResult& result) { OnScanResult(result); });
    if (!started) {
      log::Error("Device Watcher - Failed to start scan - {}", started.error());
      return;
    }
  }
  // Waits without `scan_mutex_`, which DisableConnModePairing() needs to stop this very scan.
  adapter_->AwaitScanEnd(context);
  log::Info("Device Watcher - Stop BLE device scan");
}

void BleDeviceWatcher::OnScanResult(const ScanResult& result) {
  // Advertising sensors are followed whether or not the pairing window is open; the window matters
  // only for those that need a connection.
  if (continuous_scan_ && IsAdvertisingModeSupported(result.local_name)) {
    ProcessAdvertisement(result);
    return;
  }
  if (!can_connect_ || !IsConnectedModeSupported(result.local_name)) return;

  // One attempt at a time for each device; the advertisements during it change nothing.
  {
    const std::lock_guard lock(pending_mutex_);
    // The set includes the running attempt: with a bound of 4, one device connects, three wait,
    // and a fifth is dropped until it advertises again.
    if (connecting_.size() >= kMaxWaitingAttempts) return;
    if (!connecting_.insert(result.address).second) return;
  }
  // Copies the result, because the task outlives the callback that lent it.
  const auto attempt = [this, result](const Context& context) {
    AddConnectable(context, result);
    const std::lock_guard lock(pending_mutex_);
    connecting_.erase(result.address);
  };
  // No task will run to take the address out, and left in it would block the device and fill a
  // place for good.
  if (!tasks_.Spawn(attempt)) {
    const std::lock_guard lock(pending_mutex_);
    connecting_.erase(result.address);
  }
}

void BleDeviceWatcher::AddConnectable(const Context& context, const ScanResult& result) {
  const std::lock_guard attempt(attempt_mutex_);
  // The window may have closed while this waited for the attempts before it.
  if (!can_connect_) return;
  {
    // Held only for the look-up, so that advertisements are processed during the slow connection
    // below.
    const std::lock_guard lock(mutex_);
    if (connected_.contains(result.address)) return;
  }

  const Result<std::shared_ptr<BleDevice>> device =
      CreateBleConnectedDevice(context, clock_, result, *adapter_);
  if (!device) {
    log::Error("Device Watcher - Create connectable BLE device failed - {}", device.error());
    return;
  }

  const std::lock_guard lock(mutex_);
  const Reporting reporting = Handler();
  // Without a handler nobody would learn of the device, so it is not recorded either.
  if (reporting.handler == nullptr || *device == nullptr) return;

  // A connected device is what its address is from now on: an advertiser of the same address is
  // forgotten, so that its silence does not remove the connected one.
  if (const auto advertiser = advertising_.find(result.address); advertiser != advertising_.end()) {
    advertiser->second.device->Disable().Ignore();
    advertising_.erase(advertiser);
  }
  // Recorded and reported under one lock: a disconnection that arrives meanwhile waits, so its
  // DeviceRemoved follows this DeviceAdded.
  connected_[result.address] = *device;
  reporting.handler->DeviceAdded(*device);
  log::Info("BLE device connected: {}", result.address);
}

void BleDeviceWatcher::ProcessAdvertisement(const ScanResult& result) {
  const std::lock_guard lock(mutex_);
  // Whatever else advertises under a connected device's address does not take it over.
  if (connected_.contains(result.address)) return;

  const AdvertisingData data{result.address, result.manufacturer_data};
  // Known devices are served before the bound is checked, so they keep reporting when the map is
  // full.
  if (const auto known = advertising_.find(result.address); known != advertising_.end()) {
    known->second.last_seen = clock_.Elapsed();
    advertisements_.DistributeAdvertisingData(data);
    return;
  }
  if (advertising_.size() >= kMaxAdvertisers) {
    // The exchange returns the old value, so only the first refusal is logged until Sweep() finds
    // room again.
    if (!std::exchange(advertisers_full_, true)) {
      log::Warn(
          "Device Watcher - {} advertising devices are present, others are left out until "
          "some fall silent",
          kMaxAdvertisers);
    }
    return;
  }

  std::shared_ptr<BleDevice> device = CreateBleAdvertisingDevice(result, advertisements_);
  const Reporting reporting = Handler();
  if (reporting.handler == nullptr || device == nullptr) return;

  advertising_[result.address] = {device, clock_.Elapsed()};
  // One task sweeps for all advertisers. It cannot see the flag before it is set, since its first
  // pass needs `mutex_`, which is held here.
  if (!sweeping_) {
    if (const Status spawned = tasks_.Spawn([this](const Context& context) { Sweep(context); });
        spawned) {
      sweeping_ = true;
    } else {
      log::Error("BLE Advertising devices are never removed: {}", spawned.error());
    }
  }
  reporting.handler->DeviceAdded(device);
  log::Info("BLE Advertising device found: {}", result.address);
  // Sent after DeviceAdded, so that the device is announced before its first data.
  advertisements_.DistributeAdvertisingData(data);
}

// Each advertisement moves the end of its device's silence; a device goes once that has passed.
void BleDeviceWatcher::Sweep(const Context& context) {
  for (;;) {
    // Shrinks to the shortest time left. With devices last seen at 10 s and 50 s and the clock at
    // 100 s, 30 s and 70 s remain, so the task sleeps 30 s. Advertisements during the sleep do not
    // wake it; the next pass works the times out anew.
    Duration wait = kSilenceLimit;
    std::vector<std::pair<std::string, std::shared_ptr<BleDevice>>> gone;
    bool more = true;
    {
      const std::lock_guard lock(mutex_);
      const Duration now = clock_.Elapsed();
      for (auto entry = advertising_.begin(); entry != advertising_.end();) {
        const Duration remaining = entry->second.last_seen + kSilenceLimit - now;
        if (remaining > Duration::zero()) {
          wait = std::min(wait, remaining);
          ++entry;
          continue;
        }
        // Taken out under the lock but disabled and reported after it, so that advertisements need
        // not wait for the handler.
        gone.emplace_back(entry->first, std::move(entry->second.device));
        entry = advertising_.erase(entry);
      }
      if (advertising_.size() < kMaxAdvertisers) advertisers_full_ = false;
      // Cleared in the same locked step that finds the map empty, so the next new advertiser
      // starts a new task.
      if (advertising_.empty()) sweeping_ = false;
      more = sweeping_;
    }

    for (const auto& [address, device] : gone) {
      device->Disable().Ignore();
      if (const Reporting reporting = Handler(); reporting.handler) {
        reporting.handler->DeviceRemoved(device);
      }
      log::Info("BLE Advertising device removed: {}", address);
    }
    if (!more) return;
    if (!clock_.Sleep(context, wait)) {
      const std::lock_guard lock(mutex_);
      sweeping_ = false;
      return;
    }
  }
}

void BleDeviceWatcher::OnConnectionChanged(const std::string& address, bool connected) {
  // New connections are recorded by AddConnectable(), so only losses matter here; an address that
  // is not in the map is ignored.
  if (connected) return;
  std::shared_ptr<BleDevice> device;
  {
    const std::lock_guard lock(mutex_);
    const auto found = connected_.find(address);
    if (found == connected_.end()) return;
    device = std::move(found->second);
    connected_.erase(found);
  }
  if (const Reporting reporting = Handler(); reporting.handler) {
    reporting.handler->DeviceRemoved(device);
  }
  log::Info("BLE device disconnected: {}", address);
}

}  // namespace velmor::ble
