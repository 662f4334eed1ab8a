// What this build is.

#pragma once

#include <string_view>

namespace velmor::installation {

// "major.minor.patch-build", the same in every program.
std::string_view BuildVersion();

// The platform's name in records and packages. Its version is PlatformVersion() of base/process.h.
inline constexpr std::string_view kRunningOs = "linux_x64";

}  // namespace velmor::installation
