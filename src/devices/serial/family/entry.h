// A serial port that the USB watcher found, and what the supported-device list says about it.

#pragma once

#include <cstdint>
#include <string>

#include "base/serial_port.h"
#include "value/value.h"

namespace velmor::serial {

enum class DeviceType {
  kGeneric,
  kZigbee,
  kEnOcean,
  kBarcode,
  kDistance,
  kLidar,
  kOrcuvm03,
  kOmron2jcieBu01,
  kGps,
  kTr7a,
  kModbus,
  kHannaPca3xx,
};

struct DeviceEntry {
  std::string id;    // The base name of the device file; its whole path for an unknown device.
  std::string name;  // The display name of the list.
  std::string port;  // The path of the device file.
  LineSettings line;
  std::string delimiter;  // What ends a barcode: plain, or "0x" and hexadecimal digits.
  DeviceType type = DeviceType::kGeneric;
  std::string command;
  std::string start_command;
  std::string stop_command;
  std::string mode;
  std::string protocol;     // The generation of a Zigbee dongle.
  int64_t interval_ms = 0;  // How often to poll; 0 or less keeps the default of the kind.
  Value settings;           // An object of further settings, or null.
};

}  // namespace velmor::serial
