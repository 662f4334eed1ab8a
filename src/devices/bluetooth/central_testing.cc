/*
 * Implements the central's interfaces in memory, so that a test plays the part of the devices. The
 * test sets which services exist with AcceptConnections, feeds advertisements through Scan and
 * reports lost connections through Disconnected; the code under test sees only Adapter, Connection
 * and Characteristic. The adapter's state is guarded by mutex_, and handlers are called with it
 * released. Characteristics keep their values, writes and handler in a state held by shared
 * pointer.
 */
#include "devices/bluetooth/central_testing.h"

#include <algorithm>

namespace velmor::ble {

Status FakeCharacteristic::EnableNotifications(Handler handler) {
  // Refusal is looked at before the subscription, so a refusing characteristic reports "refused"
  // even when it is subscribed already.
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
  // `writes` keeps the whole history while `value` keeps the latest: after "a" and then "b" it
  // holds both, and Read() gives "b".
  state_->writes.emplace_back(value);
  state_->value = value;
  return {};
}

Result<std::vector<std::string>> FakeConnection::DiscoverServices(const Context& /*context*/) {
  std::vector<std::string> services;
  for (const auto& [service, characteristics] : gatt_) services.push_back(service);
  return services;
}

Result<std::vector<std::string>> FakeConnection::DiscoverCharacteristics(
    std::string_view service_uuid) {
  const auto found = gatt_.find(std::string(service_uuid));
  if (found == gatt_.end()) return Error(fmt::format("no service {}", service_uuid));
  return found->second;
}

Result<std::unique_ptr<Characteristic>> FakeConnection::OpenCharacteristic(
    std::string_view service_uuid, std::string_view characteristic_uuid) {
  const std::vector<std::string> characteristics = TRY(DiscoverCharacteristics(service_uuid));
  if (std::ranges::find(characteristics, characteristic_uuid) == characteristics.end()) {
    return Error(fmt::format("no characteristic {}", characteristic_uuid));
  }
  // Each handle opened here gets a state of its own, so what is written through one is not read
  // through another.
  return std::make_unique<FakeCharacteristic>(std::string(characteristic_uuid),
                                              std::make_shared<CharacteristicState>());
}

void FakeAdapter::SetConnectionHandler(ConnectionHandler handler) {
  const std::lock_guard lock(mutex_);
  connection_handler_ = std::move(handler);
}

Status FakeAdapter::StartScan(ScanHandler handler) {
  const std::lock_guard lock(mutex_);
  // The stored handler doubles as the mark of a running scan, so `handler` must not be empty.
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
  // Wakes AwaitScanEnd, whose condition is the handler just cleared under the lock.
  changed_.notify_all();
  return {};
}

void FakeAdapter::AwaitScanEnd(const Context& context) {
  std::unique_lock lock(mutex_);
  context.Wait(lock, changed_, [this] { return scan_ == nullptr; }).Ignore();
}

Result<std::unique_ptr<Connection>> FakeAdapter::Connect(const Context& /*context*/,
                                                         std::string_view address) {
  const std::lock_guard lock(mutex_);
  // Until AcceptConnections has been called, every attempt fails, and failures are not counted.
  // Afterwards any address connects.
  if (!gatt_) return Error(fmt::format("{} does not connect", address));
  ++connections_;
  return std::make_unique<FakeConnection>(*gatt_);
}

void FakeAdapter::AcceptConnections(FakeGatt gatt) {
  const std::lock_guard lock(mutex_);
  gatt_ = std::move(gatt);
}

int FakeAdapter::Connections() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeAdapter::Scan(const ScanResult& result) {
  ScanHandler handler;
  {
    const std::lock_guard lock(mutex_);
    // Copied under the lock and called without it, so the handler may call StopScan(), which takes
    // the same mutex. It runs on the caller's thread, and the result tells whether a scan was
    // there to take the advertisement.
    handler = scan_;
  }
  if (handler) handler(result);
  return handler != nullptr;
}

// Only tells the handler, if one is set; the count given by Connections() does not go down.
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

// Counts the scans that were started, including those stopped since; a start refused with
// kErrScanRunning is not among them.
int FakeAdapter::Scans() const {
  const std::lock_guard lock(mutex_);
  return scans_;
}

}  // namespace velmor::ble
