// The server of kindrel: the trigger server, set up by the keys below "trigger".

#pragma once

#include "automation/commands/command_tree.h"

namespace velmor::commands {

// A Server, which stops in the same way in either mode. Fails also when a key cannot be read.
Status ServeTriggers(const Context& context, const Configuration& configuration, RunMode mode);

}  // namespace velmor::commands
