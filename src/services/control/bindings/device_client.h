// The bindings of the serial port, video and Bluetooth managers, which all serve the same routes.

#pragma once

#include <string>

#include "services/control/bindings/virtual_device.h"
#include "services/control/managers/service_client.h"

namespace velmor::control {

// Asks the manager every time, and logs every failure.
class DeviceClient : public VirtualDeviceClient {
 public:
  // `service_name` is for the log, and `collection` the path of the bindings: "/zigbee/virtuals".
  DeviceClient(ServiceClient manager, std::string service_name, std::string collection)
      : manager_(std::move(manager)),
        service_name_(std::move(service_name)),
        collection_(std::move(collection)) {}

  Result<VirtualDevices> GetVirtualDevices(const Context& context) override;
  Status UpdateVirtualDeviceEnable(const Context& context, std::string_view id,
                                   bool enabled) override;
  Status DeleteVirtualDevice(const Context& context, std::string_view id) override;

 protected:
  Result<VirtualDevice> ChangeVirtualDevice(const Context& context, std::string_view id,
                                            std::string body) override;

 private:
  template <typename T>
  Result<T> Reported(std::string_view operation, Result<T> result) const {
    if (!result) LogClientError(service_name_, operation, result.error());
    return result;
  }

  const ServiceClient manager_;
  const std::string service_name_;
  const std::string collection_;
};

}  // namespace velmor::control
