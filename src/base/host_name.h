// The name of this machine.

#pragma once

#include <string>

namespace velmor {

// As the kernel has it; empty when it cannot be had.
std::string HostName();

}  // namespace velmor
