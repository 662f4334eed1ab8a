// The named properties that a manager stores with a physical device.

#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"
#include "value/record.h"

namespace velmor::devices {

inline constexpr ErrorKind kErrDeviceInfoNotFound{"device info not found"};
inline constexpr ErrorKind kErrDeviceNameTooLong{"device name too long"};

// The longest display name that a device's stored record keeps, as long as a binding's. Real ones
// have tens of bytes, and the names of all records are read again and kept after every change.
inline constexpr size_t kMaxDeviceNameLength = 512;

// Fails with kErrDeviceNameTooLong when a name is given that is longer than kMaxDeviceNameLength.
Status CheckDeviceName(const std::optional<std::string>& name);

// Values outside these two lists are stored and served as they were given.
enum class PropertyType : int { kString, kInt, kDouble, kBool };
enum class DisplayType : int {
  kText,
  kPassword,  // The value is a secret, and is stored sealed.
  kTextArea,
  kFile,
  kRange,
  kLabel,
  kDateTime,
  kCheckBox,
};

struct DeviceProperty {
  std::string name;
  std::string value;  // In clear text.
  PropertyType property_type = PropertyType::kString;
  DisplayType display_type = DisplayType::kText;
  bool hidden = false;

  bool operator==(const DeviceProperty&) const = default;

  static constexpr auto kFields =
      Fields(Field("Name", &DeviceProperty::name), Field("Value", &DeviceProperty::value),
             Field("PropertyType", &DeviceProperty::property_type),
             Field("DisplayType", &DeviceProperty::display_type),
             Field("Hidden", &DeviceProperty::hidden));
};

}  // namespace velmor::devices
