// The numbers of the T&D TR7A data loggers, which are the same over USB and over Bluetooth.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::devices {

// The reading of a channel, or -1000 when the logger has none.
double Tr7aChannel(uint16_t raw);

// "TR71A", "TR72A" or "TR75A"; empty for a serial number of no known model.
std::string_view Tr7aModel(uint32_t serial_number);

// The serial number as it is printed on the logger.
std::string Tr7aSerialNumber(uint32_t serial_number);

}  // namespace velmor::devices
