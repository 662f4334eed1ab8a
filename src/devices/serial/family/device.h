// A physical device of any family: a Zigbee node, an EnOcean radio device or a sensor on a port of
// its own, together with the record that the registration database keeps about it.

#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/common/property.h"
#include "devices/serial/family/action.h"
#include "value/record.h"

namespace velmor::serial {

// The model of a device that has not told its own.
inline constexpr std::string_view kModelNotRecognized = "Not recognized";

using devices::DeviceProperty;
using devices::DisplayType;
using devices::PropertyType;

// What is stored about one physical device.
struct DeviceBasic {
  int64_t id = 0;  // The row in the database.
  std::string device_id;
  std::string model_name = {};
  std::string name = {};  // Given by a user.
  std::vector<DeviceProperty> properties = {};

  // The model name, or kModelNotRecognized when that is empty.
  std::string Model() const;

  bool operator==(const DeviceBasic&) const = default;

  static constexpr auto kFields =
      Fields(Field("DeviceId", &DeviceBasic::device_id),
             Field("ModelName", &DeviceBasic::model_name), Field("Name", &DeviceBasic::name));
};

// All methods may be called from any thread. Devices are shared, since a request may still hold
// one when it is unplugged or leaves its network.
class Device {
 public:
  using KindIds = std::optional<std::vector<std::string>>;

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  virtual ~Device() = default;

  DeviceBasic GetBasic() const;
  std::string GetDeviceId() const;
  std::string GetModel() const;
  std::string GetName() const;

  // The data kinds that the device can deliver. Clients tell "not known" from an empty list.
  KindIds GetSupportedKindIds() const;

  // Takes over the stored record. A family overrides this to derive what follows from the record;
  // it is called at every listing, so it must be brief and must not wait for the device.
  virtual void SetDeviceBasic(DeviceBasic basic);

  // The actions that the device offers. They may be run while the caller holds the device.
  virtual Actions GetActions() { return {}; }

 protected:
  explicit Device(DeviceBasic basic, KindIds kind_ids = std::nullopt);

  void SetSupportedKindIds(KindIds kind_ids);

 private:
  mutable std::mutex mutex_;
  DeviceBasic basic_;
  KindIds kind_ids_;
};

}  // namespace velmor::serial
