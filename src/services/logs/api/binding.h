// Fills a route's arguments from the request. A record of arguments lists its members once, for
// both the binding and the description of the API:
//
//   struct PageQuery {
//     std::string logger;
//     std::optional<uint32_t> limit;
//
//     Bindings Bind() { return {{"logger", &logger}, {"size", &limit}}; }
//   };

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/time.h"
#include "net/http/request.h"
#include "services/logs/dates/day.h"

namespace velmor::logs {

inline constexpr ErrorKind kErrMissingParameter{"a required parameter is missing"};
inline constexpr ErrorKind kErrUnreadableParameter{"a parameter does not convert"};

struct TimeOfDay {
  Duration since_midnight;
};

// A bare text is required and must not be empty. An optional text may be empty; for the other
// types an empty value counts as absent.
struct Binding {
  std::string_view key;  // The route's variable of this name, or else the query's in any case.
  std::variant<std::string*, std::optional<std::string>*, std::optional<uint32_t>*,
               std::optional<Time>*, std::optional<Day>*, std::optional<TimeOfDay>*,
               std::optional<Duration>*>
      target;
  std::string_view name = key;  // In the report of a missing parameter.
};

using Bindings = std::vector<Binding>;

// The values of a repeated key are joined by ",". Fails with kErrMissingParameter, or failing that
// with kErrUnreadableParameter.
Status BindParameters(const http::Request& request, const Bindings& bindings);

struct ParameterDescription {
  std::string_view key;
  bool required = false;
  std::string_view type = "string";  // In the terms of JSON Schema.
  std::string_view format;
};

std::vector<ParameterDescription> DescribeParameters(const Bindings& bindings);

}  // namespace velmor::logs
