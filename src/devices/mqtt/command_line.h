// The commands of the program sandrow.

#pragma once

#include <span>
#include <string>

#include "base/result.h"

namespace velmor::mqtt_manager {

// Runs the command that `words` name; without one, the server. A failure has been printed.
Status RunCommandLine(std::span<const std::string> words);

}  // namespace velmor::mqtt_manager
