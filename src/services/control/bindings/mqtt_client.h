// The bindings of the MQTT manager: those of MQTT devices and of webhooks.

#pragma once

#include <string>

#include "services/control/bindings/caching_client.h"

namespace velmor::control {

struct NewVirtualDevice {
  std::string device_id;
  std::string kind_id;
  std::string area_id;
  std::string layer_id;
  std::string name;

  static constexpr auto kFields = Fields(
      Field("DeviceId", &NewVirtualDevice::device_id), Field("KindId", &NewVirtualDevice::kind_id),
      Field("AreaId", &NewVirtualDevice::area_id), Field("LayerId", &NewVirtualDevice::layer_id),
      Field("Name", &NewVirtualDevice::name));
};

// A binding in the MQTT manager's own form.
struct VirtualMqttDevice : VirtualDevice {
  static constexpr auto kFields =
      Fields(Field("Enable", &VirtualDevice::enabled), Field("Name", &VirtualDevice::name),
             Field("AreaId", &VirtualDevice::area_id), Field("LayerId", &VirtualDevice::layer_id),
             Field("Id", &VirtualDevice::id), Field("PhysicalDeviceId", &VirtualDevice::device_id));
};

class MqttClient : public CachingClient {
 public:
  explicit MqttClient(ServiceClient manager) : CachingClient(std::move(manager)) {}

  Result<VirtualDevice> CreateVirtualDevice(const Context& context,
                                            const NewVirtualDevice& binding);

  Status UpdateVirtualDeviceEnable(const Context& context, std::string_view id,
                                   bool enabled) override;
  Status DeleteVirtualDevice(const Context& context, std::string_view id) override;

 protected:
  Result<VirtualDevice> ChangeVirtualDevice(const Context& context, std::string_view id,
                                            std::string body) override;

 private:
  Result<VirtualDevices> FetchVirtualDevices(const Context& context) override;
  Result<VirtualDevice> Store(const Context& context, ManagerRequest request);
};

}  // namespace velmor::control
