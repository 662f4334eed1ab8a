// The logs manager as a process: its command line, the order of its start and stop, its exit codes.

#pragma once

#include <span>
#include <string>

#include "base/context.h"

namespace velmor::logs {

// Runs until `stop` ends. `arguments` are those after the program's name. Gives the exit code: 0
// after an orderly stop, 255 when no logging configuration can be loaded, 1 for any other failure.
int RunLogsManager(const Context& stop, std::span<const std::string> arguments);

}  // namespace velmor::logs
