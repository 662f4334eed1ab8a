// The operating system and the processor that the program was built for, by their short names.

#pragma once

#include <string_view>

namespace velmor {

#if defined(__linux__)
inline constexpr std::string_view kBuildSystem = "linux";
#else
inline constexpr std::string_view kBuildSystem = "unknown";
#endif

#if defined(__x86_64__)
inline constexpr std::string_view kBuildArchitecture = "amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view kBuildArchitecture = "arm64";
#elif defined(__arm__)
inline constexpr std::string_view kBuildArchitecture = "arm";
#elif defined(__i386__)
inline constexpr std::string_view kBuildArchitecture = "386";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kBuildArchitecture = "riscv64";
#else
inline constexpr std::string_view kBuildArchitecture = "unknown";
#endif

}  // namespace velmor
