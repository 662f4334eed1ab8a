/*
 * Turns arguments into the types that a function declares and runs its body under the checks that
 * all functions share. Invoke() compares the number of arguments with the arity set at
 * construction, then calls the stored body, which converts the arguments one by one through
 * Parameter<T>::From() before the function itself runs.
 */
#include "value/expression/function.h"

namespace velmor::expression {

template <typename T>
Result<T> Parameter<T>::From(Rest arguments, size_t index) {
  // Not checked here: the position must exist. Invoke() compares the count first, and the optional
  // form tests the index itself.
  const Value& argument = arguments[index];
  if constexpr (std::same_as<T, bool>) {
    return val::Bool(argument);
  } else if constexpr (std::same_as<T, int64_t>) {
    return val::Int64(argument);
  } else if constexpr (std::same_as<T, double>) {
    return val::Float(argument);
  } else if constexpr (std::same_as<T, Decimal>) {
    return val::Decimal(argument);
  } else if constexpr (std::same_as<T, std::string>) {
    return val::String(argument);
  } else if constexpr (std::same_as<T, Blob>) {
    return Blob{val::Binary(argument)};
  } else if constexpr (std::same_as<T, Time>) {
    return val::Date(argument);
  } else if constexpr (std::same_as<T, TextArgument>) {
    // Bytes that are their own text are lent as well.
    const std::optional<std::string_view> text = val::StringView(argument);
    const std::string* held = argument.IfTextOrBytes();
    // Equal sizes mean that the text form is the held bytes themselves. The lent pointer leads
    // into the argument, which must outlive the TextArgument.
    if (text && held != nullptr && text->size() == held->size()) return TextArgument(held);
    return TextArgument(val::String(argument));
  } else if constexpr (std::same_as<T, RequiredText>) {
    if (argument.IsText()) return RequiredText{*argument.IfText()};
    return Errorf("expected type string for parameter {} but got {}", index, argument.TypeName());
  } else {
    return argument;
  }
}

// From() is defined in this file only, so a new parameter type needs its branch above and a line
// here, or it does not link.
template struct Parameter<bool>;
template struct Parameter<int64_t>;
template struct Parameter<double>;
template struct Parameter<Decimal>;
template struct Parameter<std::string>;
template struct Parameter<Blob>;
template struct Parameter<Time>;
template struct Parameter<TextArgument>;
template struct Parameter<RequiredText>;
template struct Parameter<Value>;

Result<Value> Function::Invoke(const Call& call) const {
  const size_t given = call.arguments.size();
  // Scale(double, optional) requires one argument and accepts more; a function without parameters
  // accepts exactly none.
  if (given < required_ || (given > required_ && !takes_more_)) {
    return Error("invalid number of parameters");
  }

  TRY(call.context.Check());
  // Covers the conversions too, since they run inside the body.
  Result<Value> result = CatchExceptions([&] { return body_(call); });
  // Whatever a function made of being interrupted, the caller learns the reason.
  if (!result) TRY(call.context.Check());
  return result;
}

}  // namespace velmor::expression
