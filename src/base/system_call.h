// The small chores around system calls.

#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velmor {

// Repeats `call` for as long as a signal interrupts it.
template <typename Call>
auto RetryInterrupted(Call call) {
  auto outcome = call();
  while (outcome < 0 && errno == EINTR) outcome = call();
  return outcome;
}

// The failure of a call on a path: "mkdir PATH: file exists".
inline Error PathError(std::string_view operation, std::string_view path, int error_number) {
  return SystemError(fmt::format("{} {}", operation, path), error_number);
}

// Runs `call` with the path as a C string, and gives its outcome or, for a negative one, the error.
// A NUL would silently shorten the path, so it is an invalid argument.
template <typename Call>
Result<int> CallWithPath(std::string_view operation, std::string_view path, Call call) {
  if (path.find('\0') != std::string_view::npos) return PathError(operation, path, EINVAL);

  const std::string terminated(path);
  const int outcome = RetryInterrupted([&] { return call(terminated.c_str()); });
  if (outcome < 0) return PathError(operation, path, errno);
  return outcome;
}

}  // namespace velmor
