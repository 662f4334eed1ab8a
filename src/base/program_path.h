// Where the running program lies, for finding the programs and files that are installed beside it.

#pragma once

#include <string>

#include "base/result.h"

namespace velmor {

// The absolute path of this process's program, also after an update has replaced that file.
Result<std::string> ProgramPath();

// The folder of that path.
Result<std::string> ProgramFolder();

}  // namespace velmor
