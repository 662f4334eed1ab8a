// The failures of the video manager that are not a camera's own, and the end of the process.

#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/log/log.h"

namespace velmor::video {

// The failures of the video manager's own operations that its clients tell apart. The REST API
// gives each its status; "device not found" and the other failures of bindings and data kinds
// are those of devices/common.
inline constexpr ErrorKind kErrEntryNotFound{"manual entry not found"};
inline constexpr ErrorKind kErrEntryExist{"entry already exist"};
inline constexpr ErrorKind kErrEntryTypeNotSupported{"entry type not supported"};
inline constexpr ErrorKind kErrEntryTargetInvalid{"invalid entry target"};
inline constexpr ErrorKind kErrModelNotDeployed{"model not deployed"};
inline constexpr ErrorKind kErrModelNotLoaded{"fail to load model"};
inline constexpr ErrorKind kErrTooManyProperties{"too many camera properties"};

// The most properties that the settings of one camera hold; each kind of camera uses a few.
inline constexpr size_t kMaxCameraProperties = 64;

// "platform [X] restriction: " when there is a platform, then the parameter and the message:
// "duration must be a maximum of 300". With the status 400.
Error ParameterError(std::string_view parameter, std::string_view message,
                     std::string_view platform = {});

// What a resource error names. The details are kept for the log, and from the client.
struct ResourceError {
  std::string resource;  // "resource" when empty.
  std::string resource_id;
  std::string message;
  std::string internal_details;
};

// "camera Cam1 not found: <message>", with the status 404.
Error ResourceNotFound(const ResourceError& fields);
// "camera Cam1 already exists: <message>", with the status 409.
Error ResourceAlreadyExists(const ResourceError& fields);

// "duration must be a maximum of 300", with the status 400.
inline Error RequireParameterNumMax(std::string_view parameter, int64_t maximum) {
  return ParameterError(parameter, fmt::format("must be a maximum of {}", maximum));
}

// Writes the line, or prints it while there is no logger yet, and ends the process with status 1.
template <typename... Args>
[[noreturn]] void Fatal(fmt::format_string<Args...> format, const Args&... args) {
  log::Fatal<Args...>(format, args...);
  std::exit(1);
}

}  // namespace velmor::video
