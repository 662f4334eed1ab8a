// Finds the USB serial devices that are plugged in, by asking a lister program.

#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace velmor::serial {

struct UsbDevice {
  std::string product_id;
  std::string vendor_id;
  std::string path;  // Of the device file.

  bool operator==(const UsbDevice&) const = default;
};

// Runs `lister`, which prints a line "product,vendor,path" for each device. A line counts when its
// path is that of a ttyUSB or ttyACM file below `device_folder` which no earlier line has named.
// Fails when the lister does, or takes more than ten seconds.
Result<std::vector<UsbDevice>> GetUsbDevices(const Context& context, const std::string& lister,
                                             const std::string& device_folder = "/dev");

}  // namespace velmor::serial
