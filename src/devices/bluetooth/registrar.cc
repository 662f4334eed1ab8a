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
  const std::lock_guard lock(mutex_);
  OpenWindow();
}

void DeviceRegistrar::EnableBleDiscoveryDuration(int64_t seconds) {
  if (seconds < 0) return;
  // The old window's end is cancelled and the new one's set in one go, so that of two windows
  // asked for at once the one replaced cannot keep an end that closes the other.
  const std::lock_guard lock(mutex_);
  OpenWindow();
  // A window longer than the clock can count has no end.
  if (seconds > std::chrono::duration_cast<std::chrono::seconds>(Duration::max()).count()) return;

  window_end_ = tasks_.GetContext().WithCancel();
  const auto close = [this, window = *window_end_, number = window_number_,
                      seconds](const Context& /*context*/) {
    if (!clock_.Sleep(window, std::chrono::seconds(seconds))) return;
    const std::lock_guard closing(mutex_);
    // An end that came as a later window replaced this one leaves the later window open.
    if (window_number_ == number) CloseWindow();
  };
  if (const Status spawned = tasks_.Spawn(close); !spawned) {
    log::Error("Discovery window without an end: {}", spawned.error());
  }
}

void DeviceRegistrar::DisableBleDiscovery() {
  const std::lock_guard lock(mutex_);
  CloseWindow();
}

void DeviceRegistrar::OpenWindow() {
  if (watcher_) {
    watcher_->CancelStartupWindow();
    watcher_->EnableConnModePairing();
  }
  if (window_end_) window_end_->Cancel();
  window_end_.reset();
  ++window_number_;
  discovery_on_ = true;
}

void DeviceRegistrar::CloseWindow() {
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
