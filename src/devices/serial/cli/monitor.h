// Sending a frame by hand, and watching what comes back.

#pragma once

#include <string_view>

#include "base/context.h"
#include "devices/serial/port/core.h"

namespace velmor::serial_cli {

// Writes `frame` and then listens for the time of `wait`. The traffic goes to the error output,
// whatever logger the program has; no answer, or any, is a success.
Status SendAndMonitor(const Context& context, serial::Core& port, std::string_view frame,
                      Duration wait);

}  // namespace velmor::serial_cli
