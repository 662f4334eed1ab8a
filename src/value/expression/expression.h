// The expression language of action files and trigger conditions: literals, operators, variables,
// JSON paths, function calls and the pipeline.
//
//   const Language language({MathFunctions(), TextFunctions()});
//   const Expression warm = TRY(language.Compile("Round(cv.Payload.Celsius) > 25"));
//   if (TRY(warm.EvalBool(context, variables))) ...

#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "value/expression/function.h"
#include "value/value.h"

namespace velmor::expression {

struct Term;

// Immutable and cheap to copy; any number of threads may evaluate it at once. It may outlive the
// Language that compiled it.
class Expression {
 public:
  // The members of `parameter` are the variables. They are looked up anew at each use, so that a
  // change that a function makes to `parameter` through `host` is seen by what follows.
  Result<Value> Eval(const Context& context, const Value& parameter, Host* host = nullptr) const;

  // As Eval(), for a result that must convert by ToTruth().
  Result<bool> EvalBool(const Context& context, const Value& parameter, Host* host = nullptr) const;

 private:
  friend class Language;

  explicit Expression(std::shared_ptr<const Term> term) : term_(std::move(term)) {}

  std::shared_ptr<const Term> term_;
};

// The language with a choice of functions. Immutable.
class Language {
 public:
  // `date` is always there. Of two functions with the same name the later one counts.
  explicit Language(const std::vector<FunctionGroup>& groups = {});

  // Operators on constants are computed here, and fail here. The error names line and column.
  Result<Expression> Compile(std::string_view text) const;

  // Null when there is no such function.
  std::shared_ptr<const Function> FindFunction(std::string_view name) const;

  // In ascending order.
  std::vector<std::string> FunctionNames() const;

 private:
  std::map<std::string, std::shared_ptr<const Function>, std::less<>> functions_;
};

// The truth of a condition. Null, "false", "FALSE" and what converts to the number 0 are false;
// "true", "TRUE" and other numbers are true; anything else fails with "expected bool but got".
Result<bool> ToTruth(const Value& value);

}  // namespace velmor::expression
