// The compiled form of an expression, and the constructs that the parser builds it from.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "value/expression/function.h"

namespace velmor::expression {

// The names that the right side of a pipeline sees.
inline constexpr std::string_view kPipedValue = "_";
inline constexpr std::string_view kOuterParameter = "__";

// What a term is evaluated in.
struct Scope {
  const Context* context = nullptr;
  Host* host = nullptr;
  const Value* parameter = nullptr;  // `$`, whose members are the variables.
  const Value* current = nullptr;    // `@`, inside a path's selector.
  const List* wildcards = nullptr;   // What `#` stands for, inside a key.

  Scope WithCurrent(const Value& element) const {
    Scope inner = *this;
    inner.current = &element;
    return inner;
  }
};

struct Term {
  Result<Value> Evaluate(const Scope& scope) const {
    return constant ? Result<Value>(*constant) : compute(scope);
  }

  // A term is either known at compile time or computed at each evaluation.
  std::optional<Value> constant;
  std::function<Result<Value>(const Scope&)> compute;

  // The keys of a term that is only a variable, when all of them are constant.
  VariablePath variable;
};

// A binary operator together with its right operand, which it evaluates only if it needs to.
using Operation = std::function<Result<Value>(const Value& left, const Scope&)>;

// Adds the members that one entry of an object literal stands for.
using MemberMaker = std::function<Status(const Scope&, Object& members)>;

Term Constant(Value value);

// Applies the operations in turn. A loop, so that a long chain needs no deep stack.
Term Chain(Term first, std::vector<Operation> operations);

Term Conditional(Term condition, Term if_true, Term if_false);
Term Pipeline(Term left, Term right);
Term ListLiteral(std::vector<Term> elements);
Term ObjectLiteral(std::vector<MemberMaker> entries);
MemberMaker PlainMember(Term key, Term value);

// Selects by one key after another, starting at the parameter.
Term Variable(std::vector<Term> keys);

// `pipelines` is the number of pipelines whose right side the call stands in.
Term FunctionCall(std::shared_ptr<const Function> function, std::vector<Term> arguments,
                  size_t pipelines);

}  // namespace velmor::expression
