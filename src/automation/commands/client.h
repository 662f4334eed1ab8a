// The command "client": feeds the running daemons from a shell, with readings or run requests.

#pragma once

#include <span>
#include <string>

#include "value/configuration.h"

namespace velmor::commands {

// The path of `url` decides whether `arguments` are actions or readings; they are sent side by
// side. One that cannot be sent is logged and is no failure of the command; a wrong URL or payload
// is.
Status RunClient(const Configuration& configuration, const std::string& url,
                 std::span<const std::string> arguments);

}  // namespace velmor::commands
