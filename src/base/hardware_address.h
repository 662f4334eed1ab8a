// Hardware (link-layer) addresses: MAC-48 and EUI-48, EUI-64, and the 20-byte addresses of IP over
// InfiniBand.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmor {

inline constexpr ErrorKind kErrInvalidHardwareAddress{"invalid MAC address"};

using HardwareAddress = std::vector<uint8_t>;

// Reads 6, 8 or 20 bytes written as pairs of hexadecimal digits of either case, all separated by
// ":" or all by "-" ("00:80:45:1a:2b:3c", "00-80-45-1A-2B-3C"), or as groups of four digits
// separated by "." ("0080.451a.2b3c"). Any other text fails with kErrInvalidHardwareAddress,
// whose message names the text.
Result<HardwareAddress> ParseHardwareAddress(std::string_view text);

// Two lower-case hexadecimal digits for each byte, joined by ":".
std::string FormatHardwareAddress(const HardwareAddress& address);

}  // namespace velmor
