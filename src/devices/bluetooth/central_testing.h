// A BLE central that tests drive: scan results, connection changes and notifications come when
// the test hands them over, on the test's thread.

#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/bluetooth/central/central.h"

namespace velmor::ble {

// What a characteristic has been asked, and what it holds.
struct CharacteristicState {
  std::string value;
  std::vector<std::string> writes;
  int subscriptions = 0;  // Of all handles.
  Characteristic::Handler handler;
  bool refuse = false;  // Every request fails.
};

class FakeCharacteristic final : public Characteristic {
 public:
  FakeCharacteristic(std::string uuid, std::shared_ptr<CharacteristicState> state)
      : uuid_(std::move(uuid)), state_(std::move(state)) {}

  const std::string& Uuid() const override { return uuid_; }
  Status EnableNotifications(Handler handler) override;
  Status DisableNotifications() override;
  Result<std::string> Read() override;
  Status Write(std::string_view value) override;

 private:
  const std::string uuid_;
  const std::shared_ptr<CharacteristicState> state_;
  bool subscribed_ = false;
};

// Service UUID to the UUIDs of its characteristics.
using FakeGatt = std::map<std::string, std::vector<std::string>>;

// Serves `gatt`; each handle it opens is a new characteristic that holds nothing.
class FakeConnection final : public Connection {
 public:
  explicit FakeConnection(FakeGatt gatt) : gatt_(std::move(gatt)) {}

  Result<std::vector<std::string>> DiscoverServices(const Context& context) override;
  Result<std::vector<std::string>> DiscoverCharacteristics(std::string_view service_uuid) override;
  Result<std::unique_ptr<Characteristic>> OpenCharacteristic(
      std::string_view service_uuid, std::string_view characteristic_uuid) override;
  Status Disconnect() override { return {}; }

 private:
  const FakeGatt gatt_;
};

class FakeAdapter final : public Adapter {
 public:
  void SetConnectionHandler(ConnectionHandler handler) override;
  Status StartScan(ScanHandler handler) override;
  Status StopScan() override;
  void AwaitScanEnd(const Context& context) override;
  Result<std::unique_ptr<Connection>> Connect(const Context& context,
                                              std::string_view address) override;

  // From now on, connections succeed and serve `gatt`; before, every attempt fails.
  void AcceptConnections(FakeGatt gatt);
  int Connections() const;  // Of those that succeeded.

  // Hands a result to the running scan; false without one.
  bool Scan(const ScanResult& result);
  void Disconnected(const std::string& address);
  bool IsScanning() const;
  int Scans() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  ScanHandler scan_;
  ConnectionHandler connection_handler_;
  int scans_ = 0;
  std::optional<FakeGatt> gatt_;
  int connections_ = 0;
};

}  // namespace velmor::ble
