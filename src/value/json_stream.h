// Reading a JSON array that may be too long to hold in memory.

#pragma once

#include <functional>
#include <string_view>

#include "base/io.h"
#include "value/json.h"

namespace velmor::json {

inline constexpr ErrorKind kErrNotArray{"not a JSON array"};
inline constexpr ErrorKind kErrArrayNotClosed{"JSON array is not closed"};

// Hands the text of each element to `visit` as it arrives, up to the first failure. Fails with
// kErrEmpty when there is only white space. What follows the array is not looked at.
Status ForEachElement(Reader& source, const std::function<Status(std::string_view element)>& visit);

}  // namespace velmor::json
