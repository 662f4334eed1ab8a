#include "devices/bluetooth/registrar.h"

#include "platform/log/log.h"

namespace velmor::ble {

DeviceRegistrar::DeviceRegistrar(BleComponent& devices, Clock& clock)
    : devices_(devices), clock_(clock) {}

DeviceRegistrar::~DeviceRegistrar() { Stop(); }

void DeviceRegistrar::AddWatcher(std::unique_ptr<BleDeviceWatcher> watcher) {
  watcher_ = std::move(watcher);
}

void DeviceRegistrar::SetRegistrarHandler(RegistrarHandler* handler) { handler_ = handler; }

void DeviceRegistrar::Start() {
  if (!watcher_) return;
  watcher_->SetHandler(this);
  watcher_->Start();
}

void DeviceRegistrar::Stop() {
  tasks_.Stop();
  if (watcher_) watcher_->SetHandler(nullptr);
  devices_.Clear();
}

void DeviceRegistrar::EnableBleDiscovery() {
  if (watcher_) {
    watcher_->CancelStartupWindow();
    watcher_->EnableConnModePairing();
  }
  const std::lock_guard lock(mutex_);
  if (window_end_) window_end_->Cancel();
  window_end_.reset();
  discovery_on_ = true;
}

void DeviceRegistrar::EnableBleDiscoveryDuration(int64_t seconds) {
  if (seconds < 0) return;
  EnableBleDiscovery();
  // A window longer than the clock can count has no end.
  if (seconds > std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count()) return;

  const std::lock_guard lock(mutex_);
  window_end_ = tasks_.GetContext().WithCancel();
  const auto close = [this, window = *window_end_, seconds](const Context& /*context*/) {
    if (clock_.Sleep(window, std::chrono::seconds(seconds))) DisableBleDiscovery();
  };
  if (const Status spawned = tasks_.Spawn(close); !spawned) {
    log::Error("Discovery window without an end: {}", spawned.error());
  }
}

void DeviceRegistrar::DisableBleDiscovery() {
  if (watcher_) {
    watcher_->CancelStartupWindow();
    watcher_->DisableConnModePairing();
  }
  discovery_on_ = false;
}

void DeviceRegistrar::DeviceAdded(const std::shared_ptr<BleDevice>& device) {
  if (!device) return;
  devices_.AddBleDevice(device->DeviceId(), device);
  if (RegistrarHandler* handler = handler_) handler->BleDeviceAdded(device);
}

void DeviceRegistrar::DeviceRemoved(const std::shared_ptr<BleDevice>& device) {
  if (device) devices_.RemoveBleDevice(device);
}

}  // namespace velmor::ble
