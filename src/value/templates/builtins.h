// The functions that templates call, and the methods of times.

#pragma once

#include <string_view>

#include "base/context.h"
#include "value/value.h"

namespace velmor::templates {

// False for null, false, zero and whatever is empty.
bool IsTrue(const Value& value);

// "and" and "or" are among them, but the renderer evaluates those itself, argument by argument.
bool IsFunction(std::string_view name);

Result<Value> CallFunction(const Context& context, std::string_view name, const List& arguments);

// The first argument is the value whose method it is.
Result<Value> CallMethod(const Context& context, std::string_view name, const List& arguments);

}  // namespace velmor::templates
