#include "devices/serial/zigbee/protocol/module_testing.h"

#include <utility>

#include "base/bytes.h"

namespace velmor::zigbee {

template <typename... Args>
Status FakeModule::Call(std::string name, const Args&... args) {
  ((name += fmt::format(" {}", args)), ...);
  {
    const std::lock_guard lock(calls_mutex_);
    calls_.push_back(name);
  }
  return on_call ? on_call(name) : Status();
}

FakeModule::Calls FakeModule::TakeCalls() {
  const std::lock_guard lock(calls_mutex_);
  return std::exchange(calls_, {});
}

size_t FakeModule::CountCalls() const {
  const std::lock_guard lock(calls_mutex_);
  return calls_.size();
}

bool FakeModule::DeliverUserData(DeviceId id, std::string_view data) {
  const std::lock_guard lock(handlers_mutex_);
  if (!handlers_.contains(id)) return false;
  handlers_[id](data);
  return true;
}

Result<AppVersion> FakeModule::GetVersion(const Context& /*context*/) {
  TRY(Call("GetVersion"));
  return version;
}

Result<NetworkInfo> FakeModule::GetNetwork(const Context& /*context*/) {
  TRY(Call("GetNetwork"));
  WithEventHandler([this](EventHandler& handler) { handler.NetworkInfoReceived(network); });
  return network;
}

Status FakeModule::CreateNetwork(const Context& /*context*/) { return Call("CreateNetwork"); }

Status FakeModule::Reset(const Context& /*context*/) { return Call("Reset"); }

Status FakeModule::EnableJoining(const Context& /*context*/, int seconds) {
  return Call("EnableJoining", seconds);
}

Status FakeModule::FetchDevices(const Context& /*context*/) {
  TRY(Call("FetchDevices"));
  WithEventHandler([this](EventHandler& handler) {
    for (const DeviceInfo& info : devices) handler.DeviceInfoReceived(info);
  });
  return {};
}

Result<int> FakeModule::GetNetworkDeviceCount(const Context& /*context*/) {
  TRY(Call("GetNetworkDeviceCount"));
  return static_cast<int>(devices.size());
}

Result<DeviceInfo> FakeModule::GetDeviceInfo(const Context& /*context*/, int index) {
  TRY(Call("GetDeviceInfo", index));
  return devices.at(static_cast<size_t>(index));
}

Result<std::map<DeviceId, std::string>> FakeModule::GetDeviceDescriptions(
    const Context& /*context*/) {
  TRY(Call("GetDeviceDescriptions"));
  return descriptions;
}

Status FakeModule::RemoveDevice(const Context& /*context*/, DeviceId id) {
  return Call("RemoveDevice", id.raw);
}

Status FakeModule::BindDevice(const Context& /*context*/, DeviceId id) {
  return Call("BindDevice", id.raw);
}

Result<std::vector<WhitelistEntry>> FakeModule::GetWhitelistEntries(const Context& /*context*/) {
  TRY(Call("GetWhitelistEntries"));
  return whitelist;
}

Status FakeModule::AddWhitelistEntry(const Context& /*context*/, const WhitelistEntry& entry) {
  return Call("AddWhitelistEntry", entry.String());
}

Status FakeModule::SetOnOff(const Context& /*context*/, DeviceId id, Endpoint endpoint, bool on) {
  return Call("SetOnOff", id.raw, endpoint, on);
}

Status FakeModule::SetLevel(const Context& /*context*/, DeviceId id, Endpoint endpoint, int level) {
  return Call("SetLevel", id.raw, endpoint, level);
}

Status FakeModule::SetHue(const Context& /*context*/, DeviceId id, Endpoint endpoint, uint8_t hue) {
  return Call("SetHue", id.raw, endpoint, hue);
}

Status FakeModule::SetLight(const Context& /*context*/, DeviceId id, Endpoint endpoint,
                            const Color& color) {
  return Call("SetLight", id.raw, endpoint, color.hue, color.saturation, color.brightness);
}

Result<std::optional<ReportingConfig>> FakeModule::GetDeviceReportingConfig(
    const Context& /*context*/, const DeviceCluster& cluster, AttributeId attribute) {
  TRY(Call("GetDeviceReportingConfig", cluster.device_id.raw, cluster.endpoint,
           ClusterName(cluster.cluster_id), attribute));
  return std::nullopt;
}

Status FakeModule::SetDeviceReportingConfig(const Context& /*context*/,
                                            const DeviceCluster& cluster,
                                            std::span<const ReportingConfig> configs) {
  for (const ReportingConfig& config : configs) {
    TRY(Call("SetDeviceReportingConfig", cluster.device_id.raw, cluster.endpoint,
             ClusterName(cluster.cluster_id), config.attribute_id,
             AttributeTypeName(config.attribute_type), config.min_interval, config.max_interval,
             DumpBytes(config.reportable_change)));
  }
  return {};
}

Status FakeModule::SendUserData(const Context& /*context*/, DeviceId id, std::string_view data) {
  return Call("SendUserData", id.raw, DumpBytes(data));
}

void FakeModule::RegisterDeviceHandler(DeviceId id, UserDataHandler handler) {
  const std::lock_guard lock(handlers_mutex_);
  handlers_[id] = std::move(handler);
}

void FakeModule::UnregisterDeviceListener(DeviceId id) {
  const std::lock_guard lock(handlers_mutex_);
  handlers_.erase(id);
}

}  // namespace velmor::zigbee
