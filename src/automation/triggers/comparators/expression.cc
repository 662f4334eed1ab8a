// Conditions that are written as an expression.

#include "value/expression/expression.h"

#include "automation/functions/library.h"
#include "automation/triggers/comparators/kinds.h"

namespace velmor::triggers {
namespace {

// The language of actions, but for the functions that run commands and other actions.
const expression::Language& ConditionLanguage() {
  static const expression::Language kLanguage(functions::Library());
  return kLanguage;
}

Value Variables(const Subject& subject) {
  const Value& data = subject.reading.data;
  return Object{{"tp", subject.trigger_properties},
                {"tv", ReadingValues(subject.reading)},
                {"cv", Object{{"Payload", data}}},
                {"Data", data},
                {"Value", data}};
}

}  // namespace

Result<Comparator> CompileExpression(std::string_view text) {
  const expression::Expression compiled =
      TRY(ConditionLanguage().Compile(text), "invalid expression");
  return Comparator([compiled](const Subject& subject) -> Result<bool> {
    return TRY(compiled.EvalBool(subject.context, Variables(subject)), "expression");
  });
}

}  // namespace velmor::triggers
