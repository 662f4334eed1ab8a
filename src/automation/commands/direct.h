// The command "direct": runs one action file inside this process, without any server. The log goes
// to standard error and only the last payload to standard output, so it can stand in a pipe.

#pragma once

#include <span>
#include <string>

#include "value/configuration.h"

namespace velmor::commands {

// `arguments` begin with the action's file, and reach the run as the trigger value "Args". A run
// that fails is logged and is no failure of the command; unusable options are.
Status RunActionLocal(Configuration configuration, std::span<const std::string> arguments);

}  // namespace velmor::commands
