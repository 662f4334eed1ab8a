// A binding, or virtual device, ties a physical device to a layer of the layout. Each device
// manager stores its own; the control manager only asks for them and passes changes on.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "value/record.h"

namespace velmor::control {

// Its data kind is that of its layer.
struct VirtualDevice {
  std::string id;
  std::string name;
  int64_t num_order = 0;
  std::string device_id;
  std::string area_id;
  std::string layer_id;
  bool enabled = false;

  bool operator==(const VirtualDevice&) const = default;

  static constexpr auto kFields =
      Fields(Field("Id", &VirtualDevice::id), Field("Name", &VirtualDevice::name),
             Field("NumOrder", &VirtualDevice::num_order),
             Field("DeviceId", &VirtualDevice::device_id), Field("AreaId", &VirtualDevice::area_id),
             Field("LayerId", &VirtualDevice::layer_id), Field("Enabled", &VirtualDevice::enabled));
};

using VirtualDevices = std::vector<VirtualDevice>;

// What a move sends of a binding. A manager keeps every member that a change leaves out, so the
// name and the switch that another request set while the move was on its way stay as they are.
struct VirtualDevicePlace {
  std::string id;  // Some managers take a change only when it repeats the binding's identifier.
  std::string area_id;
  std::string layer_id;

  static constexpr auto kFields =
      Fields(Field("Id", &VirtualDevicePlace::id), Field("AreaId", &VirtualDevicePlace::area_id),
             Field("LayerId", &VirtualDevicePlace::layer_id));
};

// The bindings of one manager. All methods may be called from any thread.
class VirtualDeviceClient {
 public:
  virtual ~VirtualDeviceClient() = default;

  virtual Result<VirtualDevices> GetVirtualDevices(const Context& context) = 0;

  // Sends the whole record, and gives the binding as the manager now holds it.
  Result<VirtualDevice> UpdateVirtualDevice(const Context& context, std::string_view id,
                                            const VirtualDevice& binding);

  // Sends the binding's new area and layer alone, and gives the binding as the manager now holds
  // it.
  Result<VirtualDevice> MoveVirtualDevice(const Context& context, const VirtualDevicePlace& place);

  // Switches the binding's readings on or off.
  virtual Status UpdateVirtualDeviceEnable(const Context& context, std::string_view id,
                                           bool enabled) = 0;

  virtual Status DeleteVirtualDevice(const Context& context, std::string_view id) = 0;

 protected:
  // Sends `body`, the JSON object of the members that change, as the manager's change of the
  // binding `id`, and gives the binding that it answers.
  virtual Result<VirtualDevice> ChangeVirtualDevice(const Context& context, std::string_view id,
                                                    std::string body) = 0;

  // "<collection>/<id>", and that with "/listen" or "/unlisten".
  static std::string BindingPath(std::string_view collection, std::string_view id);
  static std::string SwitchPath(std::string_view collection, std::string_view id, bool enabled);
  static std::string_view SwitchVerb(bool enabled) { return enabled ? "listen" : "unlisten"; }
};

}  // namespace velmor::control
