#include "devices/bluetooth/central_testing.h"

namespace velmor::ble {

Status FakeCharacteristic::EnableNotifications(Handler handler) {
  if (state_->refuse) return Error("refused");
  if (subscribed_) return kErrAlreadySubscribed;
  subscribed_ = true;
  ++state_->subscriptions;
  state_->handler = std::move(handler);
  return {};
}

Status FakeCharacteristic::DisableNotifications() {
  if (state_->refuse) return Error("refused");
  if (!subscribed_) return kErrNotSubscribed;
  subscribed_ = false;
  --state_->subscriptions;
  state_->handler = nullptr;
  return {};
}

Result<std::string> FakeCharacteristic::Read() {
  if (state_->refuse) return Error("refused");
  return state_->value;
}

Status FakeCharacteristic::Write(std::string_view value) {
  if (state_->refuse) return Error("refused");
  state_->writes.emplace_back(value);
  state_->value = value;
  return {};
}

void FakeAdapter::SetConnectionHandler(ConnectionHandler handler) {
  const std::lock_guard lock(mutex_);
  connection_handler_ = std::move(handler);
}

Status FakeAdapter::StartScan(ScanHandler handler) {
  const std::lock_guard lock(mutex_);
  if (scan_) return kErrScanRunning;
  scan_ = std::move(handler);
  ++scans_;
  return {};
}

Status FakeAdapter::StopScan() {
  {
    const std::lock_guard lock(mutex_);
    if (!scan_) return kErrNotScanning;
    scan_ = nullptr;
  }
  changed_.notify_all();
  return {};
}

void FakeAdapter::AwaitScanEnd(const Context& context) {
  std::unique_lock lock(mutex_);
  context.Wait(lock, changed_, [this] { return scan_ == nullptr; }).Ignore();
}

Result<std::unique_ptr<Connection>> FakeAdapter::Connect(const Context& /*context*/,
                                                         std::string_view address) {
  return Error(fmt::format("{} does not connect", address));
}

bool FakeAdapter::Scan(const ScanResult& result) {
  ScanHandler handler;
  {
    const std::lock_guard lock(mutex_);
    handler = scan_;
  }
  if (handler) handler(result);
  return handler != nullptr;
}

void FakeAdapter::Disconnected(const std::string& address) {
  ConnectionHandler handler;
  {
    const std::lock_guard lock(mutex_);
    handler = connection_handler_;
  }
  if (handler) handler(address, false);
}

bool FakeAdapter::IsScanning() const {
  const std::lock_guard lock(mutex_);
  return scan_ != nullptr;
}

int FakeAdapter::Scans() const {
  const std::lock_guard lock(mutex_);
  return scans_;
}

}  // namespace velmor::ble
