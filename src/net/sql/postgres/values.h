// The inside of this driver: values to and from the server's text forms. A type is known by its
// number in the server's catalogue.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/value.h"

namespace velmor::postgres {

// The text of an argument for a parameter of `type`; none for NULL.
Result<std::optional<std::string>> EncodeValue(const Value& value, unsigned type);

Result<Value> DecodeValue(std::string_view text, unsigned type);

}  // namespace velmor::postgres
