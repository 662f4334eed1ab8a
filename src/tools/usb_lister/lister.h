// The program ulmarin, which the serial port manager runs at every poll. It prints one line
// "model,vendor,path" for each USB serial device.

#pragma once

#include <string_view>

#include "tools/usb_lister/usb_ids.h"

namespace velmor::usb {

// Gives the exit status.
int RunLister(std::string_view converter_folder = kConverterFolder);

}  // namespace velmor::usb
