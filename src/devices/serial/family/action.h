// The named actions that some devices offer through the REST API, and their arguments.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "value/value.h"

namespace velmor::serial {

inline constexpr ErrorKind kErrInvalidAction{"invalid action"};
inline constexpr ErrorKind kErrInvalidActionParams{"invalid action parameters"};

// The arguments of one run, by exact name. The getters accept the loose types in which arguments
// arrive, and give nothing for one that is missing or cannot be used.
class Args {
 public:
  // Anything but an object holds no arguments.
  explicit Args(Value object = {}) : object_(std::move(object)) {}

  // A flag, the texts "1", "true", "0" and "false" in any case, or a number, which is true when its
  // whole part is positive.
  std::optional<bool> GetBool(std::string_view name) const;

  // The whole part of a number, a decimal text or a flag.
  std::optional<int64_t> GetInt(std::string_view name) const;

  // Bytes or base64 text; null is no bytes.
  std::optional<std::string> GetByteArray(std::string_view name) const;

  // The elements of a list that are bytes or base64 text; anything but a list has none.
  std::optional<std::vector<std::string>> GetByteArrays(std::string_view name) const;

 private:
  Value object_;
};

// Gives the action's output, which is null when it has none.
using Action = std::function<Result<Value>(const Context& context, const Args& args)>;
using Actions = std::map<std::string, Action, std::less<>>;

}  // namespace velmor::serial
