// The process's environment variables.

#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

inline std::optional<std::string> FindEnvironment(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// Empty when the variable is not set.
inline std::string GetEnvironment(std::string_view name) {
  return FindEnvironment(name).value_or("");
}

}  // namespace velmor
