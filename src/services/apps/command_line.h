// The commands of the program ferrodin.

#pragma once

#include <span>
#include <string>

#include "base/result.h"

namespace velmor::apps {

// Runs the command that `words` name; without one, the system service. A failure has been
// printed.
Status RunCommandLine(std::span<const std::string> words);

}  // namespace velmor::apps
