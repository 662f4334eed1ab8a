// Requests from the command line to a running server.

#pragma once

#include <string_view>

#include "value/configuration.h"

namespace velmor::commands {

// Gets `path` from the server on this host whose port and certificate `section` names, and logs the
// reply or the failure on standard output.
void SendServerCommand(const Configuration& configuration, std::string_view section,
                       std::string_view path);

}  // namespace velmor::commands
