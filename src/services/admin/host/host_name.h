// The host's name, as its host-name file gives it.

#pragma once

#include <string>

#include "base/result.h"

namespace velmor::admin {

// The content of "etc/hostname" below the host root, white space trimmed at both ends. Fails when
// the file cannot be read.
Result<std::string> GetHostname();

}  // namespace velmor::admin
