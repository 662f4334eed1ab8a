// The options of the commands, and the configuration that they are one layer of. The option "port"
// of the command "action" is the key "action.port", and the variable FWK_ACTION_PORT.

#pragma once

#include <string_view>
#include <vector>

#include "base/options/options.h"
#include "value/configuration.h"

namespace velmor::commands {

// The key of the build's version.
inline constexpr std::string_view kVersionKey = "loomixversion";

// None for a command that has no section in the configuration.
std::vector<Option> OptionsOf(std::string_view command);

// The keys of all commands, with `arguments` as the command line of `command`. A file that cannot
// be read is told of on standard output, and done without.
Configuration LoadConfiguration(std::string_view service, std::string_view command,
                                const Arguments& arguments);

}  // namespace velmor::commands
