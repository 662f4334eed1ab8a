// A node of a Zigbee network.

#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devices/serial/family/device.h"
#include "devices/serial/zigbee/extensions/extension.h"
#include "devices/serial/zigbee/protocol/records.h"

namespace velmor::zigbee {

// It is "Not recognized" until it is given a stored record, whose model decides its data kinds, its
// base properties and its extension. All methods may be called from any thread.
class Device final : public serial::Device {
 public:
  // `extended` hears of the device once its extension is made, outside its own lock.
  using Extended = std::function<void(Device&)>;
  Device(const DeviceInfo& info, ExtensionHost host, Extended extended = nullptr);

  DeviceId Id() const { return id_; }

  // Empty until the dongle has listed the device, and always with the second generation.
  std::vector<Function> GetFunctions() const;
  void SetFunctions(std::vector<Function> functions);

  // The first endpoint that offers `cluster`.
  std::optional<Endpoint> FindEndpoint(ClusterId cluster) const;

  std::string GetBasePropertyCategory() const;

  // A model that is not in the model table leaves everything that follows from the model as it was.
  // An extension, once made, is never replaced.
  void SetDeviceBasic(serial::DeviceBasic basic) override;

  // These three are the extension's, and do nothing without one. Enable() and Disable() wait for no
  // reply, so they may be called while the dongle announces the device.
  Status Enable(const Context& context);
  Status Disable(const Context& context);
  serial::Actions GetActions() override;

  // Ends the extension's work, because the device is no longer in its network.
  void Retire();

 private:
  Extension* GetExtension() const;

  const DeviceId id_;
  const ExtensionHost host_;
  const Extended extended_;

  mutable std::mutex mutex_;
  std::vector<Function> functions_;
  std::string base_property_category_;
  bool retired_ = false;
  std::unique_ptr<Extension> extension_;
};

using Devices = std::vector<std::shared_ptr<Device>>;

}  // namespace velmor::zigbee
