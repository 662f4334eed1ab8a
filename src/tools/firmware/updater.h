// The program orlethan, which reads the firmware version of a first-generation Zigbee dongle or
// writes a new image into it. The hub's scripts rely on the words that it prints and on its exit
// status: 0 after an update, 1 after a version query, 255 after any failure.

#pragma once

#include <span>
#include <string>

#include "tools/firmware/dongle_link.h"
#include "tools/usb_lister/usb_ids.h"

namespace velmor::firmware {

// Where the dongle is looked for, and how long it is waited for.
struct Machine {
  std::string converter_folder{usb::kConverterFolder};
  std::string device_folder = "/dev";
  Waits waits;
};

// Takes the arguments after the program's name, and gives the exit status.
int RunUpdater(std::span<const std::string> arguments, const Machine& machine = {});

}  // namespace velmor::firmware
