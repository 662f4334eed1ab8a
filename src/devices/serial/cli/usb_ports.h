// The USB serial ports of this machine, as the kernel describes them.

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor::serial_cli {

inline constexpr std::string_view kTerminalClassFolder = "/sys/class/tty";

struct Port {
  std::string name;       // The path of the device file.
  std::string vendor_id;  // Hexadecimal, in upper case.
  std::string product_id;
  std::string serial_number;

  // The four fields, joined by commas.
  std::string String() const;

  // Whether the port is one of Velmor's Zigbee receivers, and which.
  bool IsReceiver1() const;
  bool IsReceiver3() const;
};

// The terminals of `class_folder` that belong to a USB device, in the order of their names.
Result<std::vector<Port>> ListPorts(std::string_view class_folder);

}  // namespace velmor::serial_cli
