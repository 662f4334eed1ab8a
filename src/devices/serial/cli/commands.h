// The sub-commands of the command line, once their options are parsed. Results go to standard
// output.

#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace velmor::serial_cli {

struct PortChoice {
  std::string device_file;
  int baud_rate = 0;
};

// "dongle ls": Velmor's receivers among the USB serial ports of `class_folder`.
struct DongleList {
  bool only_receiver1 = false;
  bool only_receiver3 = false;
  bool no_header = false;

  Status Run(std::string_view class_folder) const;
};

// "device ls": every USB serial port.
Status PrintDevices(std::string_view class_folder);

// "dongle exec": an operation on a second-generation dongle.
struct DongleExec {
  PortChoice port;
  std::string operation;
  std::string input_file;

  Status Run(const Context& context) const;
};

// "device exec": sends the preset, or else the custom bytes.
struct DeviceExec {
  PortChoice port;
  std::string model;
  std::string preset;
  std::string custom;  // Hexadecimal, without the checksum.
  std::string file;
  Duration timeout{};

  Status Run(const Context& context) const;
};

void PrintSupportedModels();

// Of every model when `model` is empty.
void PrintSupportedPresets(std::string_view model);

}  // namespace velmor::serial_cli
