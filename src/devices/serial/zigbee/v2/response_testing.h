// Frames as a second-generation dongle sends them, for tests.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/serial/zigbee/v2/frame.h"

namespace velmor::zigbee_v2 {

// `data` is written as a dump: "01 0A".
std::string DongleFrame(Command command, std::string_view data = "", uint8_t status = 0);

}  // namespace velmor::zigbee_v2
