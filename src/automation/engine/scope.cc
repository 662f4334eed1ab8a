#include "automation/engine/scope.h"

#include <span>

#include "base/numbers.h"
#include "base/text.h"

namespace velmor::action {
namespace {

// Sets `members` in the object that `path` leads to from `value`, if there is one.
void AssignAt(Value& value, std::span<const std::string> path, const Object& members) {
  if (path.empty()) {
    if (!value.IsObject()) return;
    for (const auto& [key, member] : members) value.Set(key, member);
  } else if (value.Find(path.front()) != nullptr) {
    AssignAt(value.MutableObject()[path.front()], path.subspan(1), members);
  } else if (const auto index = ParseInt<size_t>(path.front());
             index && *index < value.Elements().size()) {
    AssignAt(value.MutableList()[*index], path.subspan(1), members);
  }
}

}  // namespace

Value Scope::Snapshot(const WorkerSets& sets, const Payload* input, const Payload* output) {
  Object variables;
  variables.emplace("cp", sets.component.GetMap());
  variables.emplace("loomix", sets.hub.GetMap());
  if (input != nullptr) {
    variables.emplace("cv", input->variables.GetMap());
    variables.emplace("cc", input->copy.GetMap());
  }
  if (output != nullptr) {
    variables.emplace("cvn", output->variables.GetMap());
    variables.emplace("ccn", output->copy.GetMap());
  }

  const std::lock_guard lock(sets.mutex);
  variables.emplace("tp", sets.run.trigger_properties.GetMap());
  variables.emplace("tv", sets.run.trigger_values.GetMap());
  variables.emplace("av", sets.run.action_variables.GetMap());
  variables.emplace("ap", sets.action.GetMap());
  return variables;
}

Result<Value> Scope::Eval(const expression::Expression& expression, Object extra) {
  evaluated_ = Snapshot(sets_, input_, output_);
  if (!extra.empty()) evaluated_.MutableObject().merge(extra);
  Result<Value> result = expression.Eval(helper_.GetContext(), evaluated_, this);
  // While the snapshot lives, an assignment would have to copy the set that it changes.
  evaluated_ = Value();
  return result;
}

Status Scope::Set(std::string_view set, std::string_view key, Value value) {
  Properties* properties = FindWritable(set);
  if (properties == nullptr) return Errorf("unknown variable prefix: {}", Quote(set));
  const std::lock_guard lock(sets_.mutex);
  properties->Set(key, std::move(value));
  return {};
}

void Scope::Assign(const expression::VariablePath& variable, const Object& members) {
  Properties* properties = variable.empty() ? nullptr : FindWritable(variable.front());
  if (properties == nullptr || members.empty()) return;
  AssignAt(evaluated_, variable, members);

  const std::lock_guard lock(sets_.mutex);
  Value changed = properties->GetMap();
  AssignAt(changed, std::span(variable).subspan(1), members);
  *properties = Properties::Of(std::move(changed));
}

Properties* Scope::FindWritable(std::string_view name) const {
  if (name == "tp") return &sets_.run.trigger_properties;
  if (name == "tv") return &sets_.run.trigger_values;
  if (name == "av") return &sets_.run.action_variables;
  if (name == "ap") return &sets_.action;
  if (name == "cp") return &sets_.component;
  if (input_ != nullptr && name == "cv") return &input_->variables;
  if (input_ != nullptr && name == "cc") return &input_->copy;
  if (output_ != nullptr && name == "cvn") return &output_->variables;
  if (output_ != nullptr && name == "ccn") return &output_->copy;
  return nullptr;
}

}  // namespace velmor::action
