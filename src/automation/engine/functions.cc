#include "automation/engine/functions.h"

#include "automation/engine/contract/command.h"
#include "automation/engine/contract/helper.h"
#include "automation/engine/nesting_check.h"
#include "base/charset/charset.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

using expression::Call;
using expression::Rest;

Result<std::string> ExecCommand(const Call& call, std::optional<std::string> line,
                                std::optional<Value> input, std::optional<bool> combine) {
  if (!line) return Error("need command line");
  const Helper& helper = TRY(Evaluation::Of(call))->GetHelper();

  StringWriter output;
  TRY(Exec(call.context, {.line = std::move(*line),
                          .folder = helper.DataRoot(),
                          .input = input.value_or(Value()),
                          .output = &output,
                          .combine = combine.value_or(false)}));
  return TRY(charset::Decode(output.Text(), kConsoleEncoding), "failed to decode bytes");
}

Object ChangedMembers(const Value& before, const Properties& after) {
  Object changed;
  for (const auto& [key, member] : after.GetMap().Members()) {
    const Value* earlier = before.Find(key);
    if (earlier == nullptr || *earlier != member) changed.emplace(key, member);
  }
  return changed;
}

// The called action works on copies of the sets. Where one was given as a variable, what the action
// has changed is written back afterwards, even if it failed.
Result<Value> CallAction(const Call& call, const expression::RequiredText& action,
                         std::optional<Value> data, Rest given_sets) {
  constexpr size_t kFirstSetArgument = 2;
  Evaluation& evaluation = *TRY(Evaluation::Of(call));

  Payload input;
  RunVariables variables;
  Properties* const sets[] = {&input.variables, &variables.trigger_properties,
                              &variables.trigger_values, &variables.action_variables};
  const size_t count = std::min(given_sets.size(), std::size(sets));
  for (size_t i = 0; i < count; ++i) {
    if (!given_sets[i].IsObject()) return Error("parameter should be map");
    *sets[i] = Properties::Of(given_sets[i]);
  }
  input.SetPayload(data.value_or(Blob()));
  // The data is written back too, into the variable that was given for "cv".
  if (count > 0 && !call.variables[kFirstSetArgument].empty()) {
    TRY(NestingCheck().Check(input.GetPayload()));
  }

  Result<std::optional<Payload>> result =
      evaluation.GetHelper().CallAction(action.text, input, variables);
  for (size_t i = 0; i < count; ++i) {
    evaluation.Assign(call.variables[kFirstSetArgument + i],
                      ChangedMembers(given_sets[i], *sets[i]));
  }

  const std::optional<Payload> output = TRY(std::move(result));
  if (!output) return Errorf("no payload left the action {}", action.text);
  return output->GetPayload();
}

}  // namespace

expression::FunctionGroup ExecFunctions() { return {{"Exec", ExecCommand}, {"Call", CallAction}}; }

}  // namespace velmor::action
