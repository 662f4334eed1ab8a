// The command line of the Zigbee utility pimbrel, which is also the "cli" mode of tollick. It opens
// serial ports itself, and knows nothing of a serial port manager that may be running.

#pragma once

#include <span>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace velmor::serial_cli {

// Runs the command that `words` name, printing its results on standard output; printing the error
// is left to the program. A sub-command's "-h" ends the process with status 0, and a bad option
// with status 2.
Status RunCommandLine(const Context& context, std::span<const std::string> words);

}  // namespace velmor::serial_cli
