// The list of supported devices, which says what sits behind a USB serial port and how to talk to
// it.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "devices/serial/family/entry.h"
#include "devices/serial/watcher/usb_devices.h"
#include "value/record.h"

namespace velmor::serial {

enum class WatchMode {
  kNormal,    // A device is known by its USB identifiers, and its line is 8N1.
  kDetailed,  // A device is known by its path, and its row gives the line settings.
};

// One row of the list.
struct DeviceConfig {
  std::string vendor_id;
  std::string product_id;
  std::string display_name;
  std::string port_name;
  std::string receive_type;
  std::string protocol;
  int baud_rate = 0;
  int data_bits = 0;
  std::string parity;
  std::string stop_bits;
  std::string mode;
  int64_t interval_ms = 0;
  std::string delimiter;
  std::string command;
  std::string start_command;
  std::string stop_command;
  Object settings;

  static constexpr auto kFields = Fields(
      Field("VendorId", &DeviceConfig::vendor_id), Field("ProductId", &DeviceConfig::product_id),
      Field("DisplayName", &DeviceConfig::display_name),
      Field("PortName", &DeviceConfig::port_name),
      Field("ReceiveType", &DeviceConfig::receive_type), Field("Protocol", &DeviceConfig::protocol),
      Field("Baudrate", &DeviceConfig::baud_rate), Field("DataBits", &DeviceConfig::data_bits),
      Field("Parity", &DeviceConfig::parity), Field("StopBits", &DeviceConfig::stop_bits),
      Field("Mode", &DeviceConfig::mode), Field("Interval", &DeviceConfig::interval_ms),
      Field("Delimiter", &DeviceConfig::delimiter), Field("Command", &DeviceConfig::command),
      Field("StartCommand", &DeviceConfig::start_command),
      Field("StopCommand", &DeviceConfig::stop_command), Field("Set", &DeviceConfig::settings));
};

struct SupportedDevices {
  static Result<SupportedDevices> Load(std::string_view path, WatchMode mode);

  // The entry by the first row that matches, or that of an unknown device. A line setting that is
  // not valid is logged and replaced by its default.
  DeviceEntry EntryFor(const UsbDevice& device) const;

  WatchMode mode = WatchMode::kNormal;
  std::vector<DeviceConfig> rows;
};

}  // namespace velmor::serial
