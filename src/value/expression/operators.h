// The operators of the expression language, and the conversions that they apply to their operands.

#pragma once

#include <optional>
#include <string_view>

#include "value/expression/term.h"

namespace velmor::expression {

// Integers, floats, durations (in nanoseconds) and texts that are floating-point literals.
std::optional<double> AsNumber(const Value& value);

// See ToTruth().
std::optional<bool> AsTruth(const Value& value);

// What `? :` counts as false and `??` replaces. The text "false" and an empty list are neither.
bool IsNullOrZero(const Value& value);

struct BinaryOperator {
  std::string_view symbol;
  int strength = 0;  // The higher binds tighter.

  // The forms that the operator has; which one applies depends on the operands.
  Value (*on_numbers)(double, double) = nullptr;
  bool (*on_truths)(bool, bool) = nullptr;
  Value (*on_texts)(const std::string&, const std::string&) = nullptr;
  Result<Value> (*on_anything)(const Value&, const Value&) = nullptr;

  // Whether a left operand is the result by itself, so that the right one is not evaluated.
  bool (*settles)(const Value& left) = nullptr;

  // For the operators whose right operand is a pattern: the result when it matches.
  std::optional<bool> on_match;
};

// Null when `symbol` is no binary operator. `? :` and `|>` are the parser's own.
const BinaryOperator* FindBinaryOperator(std::string_view symbol);

// Fails when `right` is a constant pattern that does not compile.
Result<Operation> BindRightOperand(const BinaryOperator& binary, Term right);

// Applies "-", "!" or "~". Fails when the operand is a constant that the operator does not take.
Result<Term> Prefix(char symbol, Term operand);

}  // namespace velmor::expression
