// A module without a protocol, for the tests of dongles and extensions.

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devices/serial/zigbee/protocol/module.h"

namespace velmor::zigbee {

// Answers at once from its public fields, which a test sets while no operation runs, and raises the
// events that a real module's replies would.
class FakeModule final : public Module {
 public:
  using Calls = std::vector<std::string>;

  // Called inside every operation with its description, such as "SetOnOff 7 1 true" (the device's
  // id in decimal first). It may wait or answer, and an error fails the operation.
  std::function<Status(const std::string& call)> on_call;

  AppVersion version;
  NetworkInfo network;
  std::vector<DeviceInfo> devices;
  std::map<DeviceId, std::string> descriptions;
  std::vector<WhitelistEntry> whitelist;

  // The operations since the last call, and their number.
  Calls TakeCalls();
  size_t CountCalls() const;

  // What the receiver sends unasked. The second tells whether a handler took the data.
  using Module::WithEventHandler;
  bool DeliverUserData(DeviceId id, std::string_view data);

  void OnSerialDataReceived(std::string_view /*bytes*/) override {}
  void OnErrorReceived(const Error& /*error*/) override {}
  void Done() override {}

  Result<AppVersion> GetVersion(const Context& context) override;
  Result<NetworkInfo> GetNetwork(const Context& context) override;
  Status CreateNetwork(const Context& context) override;
  Status Reset(const Context& context) override;
  Status EnableJoining(const Context& context, int seconds) override;
  Status FetchDevices(const Context& context) override;
  Result<int> GetNetworkDeviceCount(const Context& context) override;
  Result<DeviceInfo> GetDeviceInfo(const Context& context, int index) override;
  Result<std::map<DeviceId, std::string>> GetDeviceDescriptions(const Context& context) override;
  Status RemoveDevice(const Context& context, DeviceId id) override;
  Status BindDevice(const Context& context, DeviceId id) override;
  Result<std::vector<WhitelistEntry>> GetWhitelistEntries(const Context& context) override;
  Status AddWhitelistEntry(const Context& context, const WhitelistEntry& entry) override;
  Status SetOnOff(const Context& context, DeviceId id, Endpoint endpoint, bool on) override;
  Status SetLevel(const Context& context, DeviceId id, Endpoint endpoint, int level) override;
  Status SetHue(const Context& context, DeviceId id, Endpoint endpoint, uint8_t hue) override;
  Status SetLight(const Context& context, DeviceId id, Endpoint endpoint,
                  const Color& color) override;
  Result<std::optional<ReportingConfig>> GetDeviceReportingConfig(const Context& context,
                                                                  const DeviceCluster& cluster,
                                                                  AttributeId attribute) override;
  Status SetDeviceReportingConfig(const Context& context, const DeviceCluster& cluster,
                                  std::span<const ReportingConfig> configs) override;
  Status SendUserData(const Context& context, DeviceId id, std::string_view data) override;
  void RegisterDeviceHandler(DeviceId id, UserDataHandler handler) override;
  void UnregisterDeviceListener(DeviceId id) override;

 private:
  template <typename... Args>
  Status Call(std::string name, const Args&... args);

  mutable std::mutex calls_mutex_;
  Calls calls_;

  std::mutex handlers_mutex_;
  std::map<DeviceId, UserDataHandler> handlers_;
};

}  // namespace velmor::zigbee
