// The functions that expressions call. A function is one row of a table, whose parameter types say
// how many arguments it takes and how each is converted:
//
//   FunctionGroup TextFunctions() {
//     return {
//         {"HasPrefix", [](std::string text, std::string part) { return text.starts_with(part); }},
//         {"Round", [](double x, std::optional<int64_t> digits) { ... }},
//         {"Repeat", Repeat},  // Result<std::string> Repeat(const std::string& text, int64_t
//         count)
//     };
//   }
//
//   parameter            receives
//   Value                the argument as it is
//   bool, int64_t, double, Decimal, std::string, Blob, Time
//                        the argument through val::Bool, Int64, Float, Decimal, String, Binary,
//                        Date
//   const std::string&   as std::string, but a text argument is lent as it is rather than copied
//   RequiredText         the argument, which must be a text
//   std::optional<T>     the argument as T, if it was given; null counts as given
//   Rest                 all remaining arguments
//   const Call&          no argument, but the call itself; it must come first
//
// A function with an optional or Rest takes any number of further arguments. The result is anything
// that makes a Value, or a Result of that. An exception fails the evaluation and nothing else.

#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "value/convert.h"

namespace velmor::expression {

// Base of whatever the evaluating program hands to its own functions.
class Host {
 public:
  virtual ~Host() = default;
};

// The keys that lead from the evaluation's parameter to a variable: {"av", "x"} for `av.x`.
using VariablePath = std::vector<std::string>;

// A function runs on the evaluating thread, so one that waits must return when `context` ends.
struct Call {
  const Context& context;
  Host* host;  // As given to Eval(); may be null.
  std::span<const Value> arguments;

  // For each argument, the variable that it consists of; empty when it is anything else.
  std::span<const VariablePath> variables;
};

struct RequiredText {
  std::string text;
};

using Rest = std::span<const Value>;

// What fills a parameter of `const std::string&`: the argument's own text when it is one, so that
// a long payload handed to a function costs nothing more, else the argument converted.
class TextArgument {
 public:
  explicit TextArgument(const std::string* lent) : lent_(lent) {}
  explicit TextArgument(std::string converted) : converted_(std::move(converted)) {}

  operator const std::string&() const { return lent_ != nullptr ? *lent_ : converted_; }

 private:
  const std::string* lent_ = nullptr;
  std::string converted_;
};

// The type that holds an argument for a parameter declared as T.
template <typename T>
using Held =
    std::conditional_t<std::is_same_v<T, const std::string&>, TextArgument, std::decay_t<T>>;

// How a parameter of type T is filled from the arguments, from position `index` on.
template <typename T>
struct Parameter {
  static constexpr bool kOptional = false;
  static Result<T> From(Rest arguments, size_t index);
};

template <typename T>
struct Parameter<std::optional<T>> {
  static constexpr bool kOptional = true;
  static Result<std::optional<T>> From(Rest arguments, size_t index) {
    if (index >= arguments.size()) return std::optional<T>();
    return std::optional<T>(TRY(Parameter<T>::From(arguments, index)));
  }
};

template <>
struct Parameter<Rest> {
  static constexpr bool kOptional = true;
  static Result<Rest> From(Rest arguments, size_t index) {
    return arguments.subspan(std::min(index, arguments.size()));
  }
};

class Function {
 public:
  // `body` is a function, or a lambda without `auto` parameters. Many threads may call it at once.
  template <typename Body>
  Function(std::string name, Body body) : name_(std::move(name)) {
    Bind(std::move(body), static_cast<decltype(std::function(body))*>(nullptr));
  }

  const std::string& Name() const { return name_; }

  // Fails with "invalid number of parameters" when the count does not fit.
  Result<Value> Invoke(const Call& call) const;

 private:
  template <typename Body, typename Returned, typename... Types>
  void Bind(Body body, std::function<Returned(const Call&, Types...)>*) {
    SetArity<Held<Types>...>();
    body_ = [body](const Call& call) { return Fill<0, Held<Types>...>(body, call, call); };
  }

  template <typename Body, typename Returned, typename... Types>
  void Bind(Body body, std::function<Returned(Types...)>*) {
    SetArity<Held<Types>...>();
    body_ = [body](const Call& call) { return Fill<0, Held<Types>...>(body, call); };
  }

  template <typename... Types>
  void SetArity() {
    required_ = (size_t{!Parameter<Types>::kOptional} + ... + 0);
    takes_more_ = required_ < sizeof...(Types);
  }

  // Converts one argument after another, and calls `body` once all are there.
  template <size_t Index, typename Next, typename... Later, typename Body, typename... Filled>
  static Result<Value> Fill(const Body& body, const Call& call, Filled&&... filled) {
    Next next = TRY(Parameter<Next>::From(call.arguments, Index));
    return Fill<Index + 1, Later...>(body, call, std::forward<Filled>(filled)..., std::move(next));
  }

  template <size_t Index, typename Body, typename... Filled>
  static Result<Value> Fill(const Body& body, const Call&, Filled&&... filled) {
    auto returned = body(std::forward<Filled>(filled)...);
    if constexpr (requires { returned.error(); }) {
      return Value(TRY(std::move(returned)));
    } else {
      return Value(std::move(returned));
    }
  }

  std::string name_;
  size_t required_ = 0;
  bool takes_more_ = false;
  std::function<Result<Value>(const Call&)> body_;
};

using FunctionGroup = std::vector<Function>;

}  // namespace velmor::expression
