// Finds the USB serial converters of this machine, and asks udev what they are.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::usb {

inline constexpr std::string_view kConverterFolder = "/sys/bus/usb-serial/devices";

// Hexadecimal, as udev writes them; empty when it does not know.
struct UsbIds {
  std::string model;
  std::string vendor;

  bool operator==(const UsbIds&) const = default;
};

// The names in `folder` that are not hidden, such as "ttyUSB0", in the folder's own order.
Result<std::vector<std::string>> ListConverters(std::string_view folder);

struct UdevAnswer {
  UsbIds ids;
  std::string complaints;  // What udevadm wrote to its error output, as far as 16 KiB.
};

// Runs udevadm, from PATH, for "/dev/<name>". It fails only when that cannot be run: a device that
// udev does not know has empty ids.
Result<UdevAnswer> AskUdev(std::string_view name);

}  // namespace velmor::usb
