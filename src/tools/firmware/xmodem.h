// The sending side of XMODEM with 128-byte blocks, in CRC or checksum mode as the receiver asks.

#pragma once

#include <cstdint>
#include <string_view>

#include "base/duration.h"
#include "base/serial_port.h"
#include "tools/firmware/update_log.h"

namespace velmor::firmware {

// With this a receiver asks for a transfer in CRC mode.
inline constexpr char kXmodemCrcRequest = 'C';

// Outcomes are numbers, since the log shows them as such.
inline constexpr int64_t kCanceledByRemote = -1;
inline constexpr int64_t kNoSync = -2;
inline constexpr int64_t kTransmitError = -4;
inline constexpr int64_t kEndNotAcknowledged = -5;

// Sends `image`, followed by one 0x1A and zeros up to the end of a block. Every wait for the
// receiver is one or two `wait_unit`s. Gives the bytes sent with that padding, or one of the
// failures above.
int64_t XmodemTransmit(SerialPort& port, std::string_view image, Duration wait_unit,
                       UpdateLog& log);

std::string_view XmodemResultText(int64_t result);

}  // namespace velmor::firmware
