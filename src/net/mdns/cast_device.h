// Finds a cast device from what a user wrote: its address, or its friendly name.

#pragma once

#include <string>
#include <string_view>

#include "base/context.h"

namespace velmor::mdns {

// Gives the "address:port" of `device`, which is an IP address with or without a port, or else a
// friendly name that is browsed for during three seconds. An empty name stands for any device.
Result<std::string> DiscoverCastDevice(const Context& context, std::string_view device);

// Resolves the escapes that some responders write: "Living\032Room" is "Living Room".
std::string DecodeFriendlyName(std::string_view value);

}  // namespace velmor::mdns
