// What a dongle does with the reports of its receiver. All of it runs on the port's read loop,
// but for the DeviceLeft() that ends a removal.

#include <algorithm>
#include <utility>

#include "devices/serial/zigbee/dongle.h"
#include "platform/log/log.h"

namespace velmor::zigbee {
namespace {

using serial::OnlineStatus;

serial::ZigbeeData ToZigbeeData(Endpoint endpoint, ClusterId cluster,
                                const AttributeReport& attribute) {
  return {endpoint, cluster, attribute.attribute_id, attribute.type, attribute.data};
}

// The basic cluster carries no measurements, and the axes of an inertial sensor belong together.
std::vector<serial::EventPayload> PayloadsOf(const StatusReport& report) {
  std::vector<serial::EventPayload> payloads;
  if (report.cluster_id == kClusterBasic) {
    for (const AttributeReport& attribute : report.attributes) {
      if (attribute.attribute_id != kAttributeModelIdentifier) continue;
      payloads.emplace_back(serial::DeviceInfoData{attribute.data});
    }
    return payloads;
  }

  std::vector<serial::ZigbeeData> items;
  for (const AttributeReport& attribute : report.attributes) {
    items.push_back(ToZigbeeData(report.endpoint, report.cluster_id, attribute));
  }
  if (report.cluster_id == kClusterImu) return {serial::ZigbeeDataSet{kClusterImu, items}};
  return {items.begin(), items.end()};
}

}  // namespace

void Dongle::NetworkInfoReceived(const NetworkInfo& info) {
  {
    const std::lock_guard lock(mutex_);
    device_id_ = info.device_id.String();
  }
  network_.Update(info);
}

void Dongle::OnNetworkDisband(bool success) {
  if (success) {
    network_.Forget();
  } else {
    network_.SetResettingState(false);
  }
}

void Dongle::DeviceInfoReceived(const DeviceInfo& info) {
  if (const std::shared_ptr<Device> device = network_.GetDevice(info.device_id)) {
    device->SetFunctions(info.functions);
  } else {
    AddDevice(info);
  }
}

void Dongle::DeviceJoined(DeviceId id) {
  log::Info("Zigbee Receiver - Device has joined the zigbee network: {}", id.String());
  if (network_.GetState()) {
    // A device that the network has no room for is passed over.
    if (!AddDevice({.device_id = id})) return;
    SendAliveEvent(id, OnlineStatus::kOnline);
  }
  if (binds_devices_) QueueBind(id);
}

// On a task of its own, because this one must go on to deliver the reply, and one task for all, so
// that a receiver that reports endless joins costs no thread for each. Devices that cannot be bound
// report all the same.
void Dongle::QueueBind(DeviceId id) {
  const std::lock_guard lock(mutex_);
  if (std::ranges::find(binds_, id) != binds_.end()) return;
  if (binds_.size() >= static_cast<size_t>(kMaxNetworkDevices)) return;
  binds_.push_back(id);
  if (!binding_) {
    binding_ =
        static_cast<bool>(tasks_.Spawn([this](const Context& context) { BindQueued(context); }));
  }
}

void Dongle::BindQueued(const Context& context) {
  for (;;) {
    DeviceId id;
    {
      const std::lock_guard lock(mutex_);
      if (binds_.empty() || context.Done()) {
        binding_ = false;
        return;
      }
      id = binds_.front();
      binds_.pop_front();
    }
    module_.BindDevice(context, id).Ignore();
  }
}

void Dongle::DeviceLeft(DeviceId id) {
  log::Info("Zigbee Receiver - Device has left the zigbee network: {}", id.String());
  if (const std::shared_ptr<Device> device = network_.RemoveDevice(id)) {
    callbacks_.device_removed(*device);
    SendAliveEvent(id, OnlineStatus::kOffline);
  }
}

void Dongle::OnReceiveReport(const StatusReport& report) {
  if (!network_.GetDevice(report.device_id)) return;

  for (serial::EventPayload& payload : PayloadsOf(report)) {
    SendEvent(report.device_id, std::move(payload));
  }
  SendAliveEvent(report.device_id);
}

// The value goes out from any device, but only one of the network's is kept alive: the status of
// each device id is stored for good, and the ids are the receiver's word.
void Dongle::OnReceiveUplinkData(const UplinkData& uplink) {
  SendEvent(uplink.device_id, ToZigbeeData(uplink.endpoint, uplink.cluster_id, uplink.attribute));
  if (network_.GetDevice(uplink.device_id)) SendAliveEvent(uplink.device_id);
}

void Dongle::OnReceiveExtensionData(DeviceId id, const serial::GenericData& data) {
  log::Debug("Zigbee Receiver - Device {} extension data received: {{{} {}}}", id.String(),
             data.name, data.data);
  SendEvent(id, data);
}

bool Dongle::AddDevice(const DeviceInfo& info) {
  const ExtensionHost host{.module = {link_, &module_},
                           .clock = clock_,
                           .settings = settings_,
                           .lifetime = tasks_.GetContext(),
                           .receive = std::bind_front(&Dongle::OnReceiveExtensionData, this)};
  const auto device = std::make_shared<Device>(info, host, callbacks_.device_extended);
  if (!network_.AddDevice(device)) return network_.GetDevice(info.device_id) != nullptr;
  callbacks_.device_added(*device);
  return true;
}

void Dongle::SendEvent(DeviceId node, serial::EventPayload payload) {
  Notify({.device_id = GetDeviceId(), .node_id = node.String(), .payload = std::move(payload)});
}

void Dongle::SendAliveEvent(DeviceId node, std::optional<OnlineStatus> become) {
  SendEvent(node, serial::DeviceAliveData{clock_.Now().Utc(), become});
}

}  // namespace velmor::zigbee
