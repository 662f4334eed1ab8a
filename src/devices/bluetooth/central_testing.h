// A BLE central that tests drive: scan results, connection changes and notifications come when
// the test hands them over, on the test's thread.

#pragma once

#include <map>
#include <memory>
#include <mutex>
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

class FakeAdapter final : public Adapter {
 public:
  void SetConnectionHandler(ConnectionHandler handler) override;
  Status StartScan(ScanHandler handler) override;
  Status StopScan() override;
  void AwaitScanEnd(const Context& context) override;
  Result<std::unique_ptr<Connection>> Connect(const Context& context,
                                              std::string_view address) override;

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
};

}  // namespace velmor::ble
