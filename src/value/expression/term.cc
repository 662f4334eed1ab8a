/*
 * Builds the closures that an expression runs as: builders move their operand terms into a
 * function that evaluates them against a Scope, and settle what is already known while building. A
 * failure ends an evaluation at once through TRY. Variables are looked up in the scope's
 * parameter, which a pipeline replaces for its right side, so variable paths are translated back
 * to the outermost parameter before a function receives them.
 */
#include "value/expression/term.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "value/expression/operators.h"
#include "value/lookup.h"

namespace velmor::expression {
namespace {

// True for an empty vector too, so a list literal without elements becomes a constant.
bool AllConstant(const std::vector<Term>& terms) {
  return std::ranges::all_of(terms, [](const Term& term) { return term.constant.has_value(); });
}

Result<List> EvaluateAll(const std::vector<Term>& terms, const Scope& scope) {
  List values;
  values.reserve(terms.size());
  for (const Term& term : terms) values.push_back(TRY(term.Evaluate(scope)));
  return values;
}

// A general list asked for the key "name" gives itself, so `name.0` goes on to look up 0 in that
// same list. A text list gives nothing there, and the lookup fails.
std::optional<Value> SelectByKey(const Value& container, const std::string& key) {
  if (container.IsObject()) return container[key];

  const Result<int64_t> position = ParseInt(key);
  const std::optional<Value> element =
      position ? val::GetJsonValue(container, *position) : std::nullopt;
  // Action files rely on a general list standing for any element that it lacks.
  if (!element && container.IsList() && !container.IsTextList()) return container;
  return element;
}

Result<Value> SelectVariable(const Value& parameter, std::span<const std::string> keys) {
  Value selected = parameter;
  for (size_t step = 0; step < keys.size(); ++step) {
    std::optional<Value> next = SelectByKey(selected, keys[step]);
    // Names the keys up to the one that failed: if `b` fails in `a.b.c`, the error shows `a.b`.
    if (!next) return Errorf("unknown parameter {}", Join(keys.first(step + 1), "."));
    selected = std::move(*next);
  }
  return selected;
}

VariablePath KeyTexts(const List& keys) {
  VariablePath texts;
  for (const Value& key : keys) texts.push_back(NaturalText(key));
  return texts;
}

// Inside pipelines the evaluation's own variables are reached through one `__` for each.
VariablePath FromOutermostParameter(const VariablePath& path, size_t pipelines) {
  const auto steps_out = static_cast<ptrdiff_t>(pipelines);
  // With two pipelines, `__.__.x` becomes `x`. Too few leading `__`, or nothing after them, gives
  // an empty path, as does an argument that has no recorded variable.
  if (path.size() <= pipelines ||
      std::count(path.begin(), path.begin() + steps_out, kOuterParameter) != steps_out) {
    return {};
  }
  return {path.begin() + steps_out, path.end()};
}

}  // namespace

Term Constant(Value value) { return {.constant = std::move(value)}; }

Term Chain(Term first, std::vector<Operation> operations) {
  if (operations.empty()) return first;

  return {.compute = [first = std::move(first),
                      operations = std::move(operations)](const Scope& scope) -> Result<Value> {
    Value value = TRY(first.Evaluate(scope));
    // Each result is the left operand of the next operation; the first failure skips the rest.
    for (const Operation& operation : operations) value = TRY(operation(value, scope));
    return value;
  }};
}

Term Conditional(Term condition, Term if_true, Term if_false) {
  return {.compute = [condition = std::move(condition), if_true = std::move(if_true),
                      if_false = std::move(if_false)](const Scope& scope) -> Result<Value> {
    // Only the chosen branch is evaluated, so the other can neither fail nor cost anything.
    return (IsNullOrZero(TRY(condition.Evaluate(scope))) ? if_false : if_true).Evaluate(scope);
  }};
}

Term Pipeline(Term left, Term right) {
  return {.compute = [left = std::move(left),
                      right = std::move(right)](const Scope& scope) -> Result<Value> {
    Value parameter;
    parameter.Set(kPipedValue, TRY(left.Evaluate(scope)));
    // Nesting the whole outer parameter lets pipelines stack: inside two right sides, `__.__` is
    // the outermost one.
    parameter.Set(kOuterParameter, *scope.parameter);

    // The copy keeps the context, host, current element and wildcards. Its parameter is a local,
    // so it must not outlive this call.
    Scope inner = scope;
    inner.parameter = &parameter;
    return right.Evaluate(inner);
  }};
}

Term ListLiteral(std::vector<Term> elements) {
  // Constants ignore the scope and cannot fail, hence the empty Scope and the unchecked
  // dereference.
  if (AllConstant(elements)) return Constant(*EvaluateAll(elements, {}));

  return {.compute = [elements = std::move(elements)](const Scope& scope) -> Result<Value> {
    return Value(TRY(EvaluateAll(elements, scope)));
  }};
}

Term ObjectLiteral(std::vector<MemberMaker> entries) {
  return {.compute = [entries = std::move(entries)](const Scope& scope) -> Result<Value> {
    Object members;
    for (const MemberMaker& entry : entries) TRY(entry(scope, members));
    return Value(std::move(members));
  }};
}

MemberMaker PlainMember(Term key, Term value) {
  return [key = std::move(key), value = std::move(value)](const Scope& scope,
                                                          Object& members) -> Status {
    std::string name = NaturalText(TRY(key.Evaluate(scope)));
    // A repeated name takes the later value: entries `a: 1` and then `a: 2` leave 2.
    members.insert_or_assign(std::move(name), TRY(value.Evaluate(scope)));
    return {};
  };
}

Term Variable(std::vector<Term> keys) {
  if (AllConstant(keys)) {
    const VariablePath path = KeyTexts(*EvaluateAll(keys, {}));
    // The path is also recorded on the term, where FunctionCall() finds it; computed keys leave it
    // empty.
    return {
        .compute = [path](const Scope& scope) { return SelectVariable(*scope.parameter, path); },
        .variable = path};
  }

  return {.compute = [keys = std::move(keys)](const Scope& scope) -> Result<Value> {
    const VariablePath path = KeyTexts(TRY(EvaluateAll(keys, scope)));
    return SelectVariable(*scope.parameter, path);
  }};
}

Term FunctionCall(std::shared_ptr<const Function> function, std::vector<Term> arguments,
                  size_t pipelines) {
  // Stays parallel to `arguments`, with an empty path where an argument has none to offer.
  std::vector<VariablePath> variables;
  for (const Term& argument : arguments) {
    variables.push_back(FromOutermostParameter(argument.variable, pipelines));
  }

  return {.compute = [function = std::move(function), arguments = std::move(arguments),
                      variables = std::move(variables)](const Scope& scope) -> Result<Value> {
    const List values = TRY(EvaluateAll(arguments, scope));
    return function->Invoke({.context = *scope.context,
                             .host = scope.host,
                             .arguments = values,
                             .variables = variables});
  }};
}

}  // namespace velmor::expression
