// The server of doverin: runs actions on request over HTTPS and the bus, and serves the component
// specification document. It reads the keys below "action".

#pragma once

#include "automation/commands/command_tree.h"

namespace velmor::commands {

// A Server. When it stops, callers that wait over HTTPS still get their replies, except that a
// service which is signalled waits for nobody; all other runs are cancelled. Fails when it cannot
// start or cannot listen.
Status ServeActions(const Context& context, const Configuration& configuration, RunMode mode);

}  // namespace velmor::commands
