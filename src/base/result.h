// Result<T> holds a value or an Error; Status is a Result without a value. TRY passes a failure on
// to the caller in one line:
//
//   Result<Calendar> Read(std::string_view id) {
//     if (id.empty()) return Error("no id");
//     const std::string body = TRY(storage.Read(id), "failed to read {}", id);
//     return json::Decode<Calendar>(body);
//   }

#pragma once

#include <optional>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>

#include "base/error.h"

namespace velmor {

// Converts from a T, an Error or an ErrorKind. A Status made by `return {};` is a success.
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
  using Base = tl::expected<T, Error>;

 public:
  using Base::Base;
  Result() = default;
  // NOLINTBEGIN(google-explicit-constructor)
  Result(Error error) : Base(tl::unexpect, std::move(error)) {}
  Result(const ErrorKind& kind) : Base(tl::unexpect, kind) {}
  // NOLINTEND(google-explicit-constructor)

  // Whether this is a failure of the given kind.
  bool Is(const ErrorKind& kind) const { return !this->has_value() && this->error().Is(kind); }

  // Says that a failure does not matter here; a comment beside the call says why.
  void Ignore() const {}

  // Moves the value out of a success.
  T Take() && {
    if constexpr (!std::is_void_v<T>) return std::move(**this);
  }

  // The value of a success. Reading that of a failure throws FailedResultRead with the failure,
  // which the outermost frame of a request or task gives as its error: it is never undefined.
  template <typename U = T>
    requires(!std::is_void_v<U>)
  U& operator*() & {
    CheckValue();
    return Base::operator*();
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  const U& operator*() const& {
    CheckValue();
    return Base::operator*();
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  U&& operator*() && {
    CheckValue();
    return std::move(Base::operator*());
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  U* operator->() {
    CheckValue();
    return Base::operator->();
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  const U* operator->() const {
    CheckValue();
    return Base::operator->();
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  U& value() & {
    return **this;
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  const U& value() const& {
    return **this;
  }
  template <typename U = T>
    requires(!std::is_void_v<U>)
  U&& value() && {
    return *std::move(*this);
  }

  // The failure. Asking a success for it throws FailedResultRead as well.
  Error& error() & {
    CheckError();
    return Base::error();
  }
  const Error& error() const& {
    CheckError();
    return Base::error();
  }
  Error&& error() && {
    CheckError();
    return std::move(Base::error());
  }

 private:
  void CheckValue() const {
    if (!this->has_value()) [[unlikely]]
      ThrowFailedResultRead(Base::error());
  }
  void CheckError() const {
    if (this->has_value()) [[unlikely]]
      ThrowFailedResultRead(Error("the error of a success was read"));
  }
};

using Status = Result<void>;

template <typename T>
std::optional<T> ToOptional(Result<T> result) {
  if (!result) return std::nullopt;
  return std::move(*result);
}

// Calls `function`, which returns a Result, and turns an exception into its error.
template <typename Function>
std::invoke_result_t<Function> CatchExceptions(Function&& function) {
  try {
    return std::forward<Function>(function)();
  } catch (...) {
    return CurrentExceptionError();
  }
}

}  // namespace velmor

// Evaluates to the value of a Result, or returns its error from the enclosing function. Further
// arguments are a format and its values, which wrap the error and are evaluated only on failure.
// A lambda that uses TRY must state its return type. Do not use it inside a braced initialiser,
// where g++ 12 leaks the members made before an early return.
#define TRY(expression, ...)                                                 \
  ({                                                                         \
    auto velmor_tried = (expression);                                        \
    if (!velmor_tried.has_value()) [[unlikely]] {                            \
      return std::move(velmor_tried.error()) __VA_OPT__(.Wrap(__VA_ARGS__)); \
    }                                                                        \
    std::move(velmor_tried).Take();                                          \
  })
