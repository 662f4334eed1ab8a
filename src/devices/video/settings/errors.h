// The failures of the video manager that are not a camera's own, and the end of the process.

#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "devices/common/errors/domain_error.h"
#include "platform/log/log.h"

namespace velmor::video {

// "duration must be a maximum of 300", with the status 400.
inline Error RequireParameterNumMax(std::string_view parameter, int64_t maximum) {
  return devices::ParameterError(parameter, fmt::format("must be a maximum of {}", maximum));
}

// Writes the line, or prints it while there is no logger yet, and ends the process with status 1.
template <typename... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, const Args&... args) {
  log::Fatal<Args...>(format, args...);
  std::exit(1);
}

}  // namespace velmor::video
