/*
 * Checks a device name against the limit; a missing name passes, as does one of exactly 512 bytes.
 */
#include "devices/common/property.h"

namespace velmor::devices {

Status CheckDeviceName(const std::optional<std::string>& name) {
  if (name && name->size() > kMaxDeviceNameLength) {
    return Errorf(kErrDeviceNameTooLong, "Name is longer than {} bytes", kMaxDeviceNameLength);
  }
  return {};
}

}  // namespace velmor::devices
