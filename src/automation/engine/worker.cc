#include "automation/engine/worker.h"

#include "automation/engine/debug_print.h"
#include "base/handle.h"
#include "base/path.h"
#include "base/text.h"

namespace velmor::action {
namespace {

constexpr std::string_view kLogSet = "log";

// The name of the set that `variable` lies in; empty when it names none.
std::string_view SetOf(std::string_view variable) {
  const Halves halves = Cut(variable, ".");
  return halves.found ? halves.before : std::string_view();
}

std::string_view KeyOf(std::string_view variable) { return Cut(variable, ".").after; }

}  // namespace

Worker::Worker(Manager& manager, ExecuteContext& run, Pipeline& pipeline, Stage& stage)
    : manager_(manager),
      run_(run),
      pipeline_(pipeline),
      stage_(stage),
      action_(*stage.action.info),
      component_(stage.component),
      data_root_(IsApp() ? JoinPath(action_.origin.folder, "data") : manager.options_.data_folder),
      properties_(component_.properties),
      sets_{run.mutex_, run.variables_, stage.action.properties, properties_, run.hub_} {}

Result<Stage*> Worker::Work() {
  try {
    return ServePayloads();
  } catch (...) {
    // The unwinding has ended here, so the stack shows how the worker came to run the component.
    const CallStack stack = CaptureCallStack();
    const Error error = CurrentExceptionError().Wrap("panic");
    LogAbort(error, stack);
    return error;
  }
}

void Worker::LogAbort(const Error& error, const CallStack& stack) const {
  std::vector<std::string> lines = {error.Text()};
  std::vector<const void*> addresses;
  for (const void* address : stack) {
    if (address != nullptr) addresses.push_back(address);
  }
  const std::vector<CodeAddress> calls = ResolveCallStack(addresses);
  for (size_t index = 0; index < calls.size(); ++index) {
    const CodeAddress& call = calls[index];
    lines.push_back(fmt::format("  {} at {} in {}", call.function.empty() ? "?" : call.function,
                                addresses[index], call.object.empty() ? "?" : call.object));
  }
  const std::lock_guard lock(sets_.mutex);  // No mapping's output comes between the lines.
  ComponentLog("fernwick.action.recover.").PrintLines(log::Level::kError, lines);
}

Result<Stage*> Worker::ServePayloads() {
  while (std::optional<Payload> input = TRY(Pull(/*variables_only=*/false)).payload) {
    const ScopeExit report([&] { ReportInput(*input); });

    Outcome output = component_.kind->execute(*this, *input);
    if (!output) return ComponentError(component_.kind_name, output.error());
    if (!*output) continue;
    Stage* next = TRY(Post(std::move(**output), *input, Pipeline::Sender::kTakesNext));
    if (next != nullptr) return next;
  }
  return nullptr;
}

Result<PulledPayload> Worker::Pull(bool variables_only) {
  PulledPayload pulled;
  pulled.payload = TRY(pipeline_.Take(stage_));
  if (!pulled.payload) return pulled;

  if (const Status mapped = ApplyPreMappings(*pulled.payload, pulled.properties_changed); !mapped) {
    ReportInput(*pulled.payload);
    return mapped.error();
  }
  if (component_.pre_debug) {
    LogProperties(*pulled.payload, "fernwick.action.PreDebug.", "I ", variables_only);
  }
  return pulled;
}

Status Worker::ApplyPreMappings(Payload& input, bool& properties_changed) {
  Scope scope(*this, sets_, &input);
  const auto assign = [&](std::string_view variable, Value value) {
    properties_changed |= SetOf(variable) == "cp";
    return Assign(scope, variable, std::move(value));
  };

  for (auto& [variable, value] : std::exchange(input.output, {})) {
    TRY(assign(variable, std::move(value)), "failed to assign previous post mapping result");
  }
  for (const Mapping& mapping : component_.pre_mappings) {
    Value value =
        TRY(Evaluate(scope, mapping), "failed to eval pre mapping {}", Quote(mapping.text));
    TRY(assign(mapping.output, std::move(value)), "failed to assign pre mapping");
  }
  return {};
}

void Worker::ReportInput(const Payload& input) {
  if (pipeline_.IsEntry(stage_)) run_.input_variables_ = input.variables;
}

Status Worker::PostPayload(Payload output, Payload& input) {
  TRY(Post(std::move(output), input, Pipeline::Sender::kGoesOn));
  return {};
}

Result<Stage*> Worker::Post(Payload output, Payload& input, Pipeline::Sender sender) {
  output.copy = input.copy;
  TRY(ApplyPostMappings(output, input));
  if (component_.pre_debug || component_.post_debug) {
    LogProperties(output, "fernwick.action.PostDebug.", "O ", !component_.post_debug);
  }
  return pipeline_.Send(stage_, std::move(output), sender);
}

Status Worker::ApplyPostMappings(Payload& output, Payload& input) {
  Scope scope(*this, sets_, &input, &output);
  // What is assigned to the input goes to the output as well, but only after the last mapping.
  Object variables;
  Object copy;

  for (const Mapping& mapping : component_.post_mappings) {
    Value value = TRY(Evaluate(scope, mapping), "failed to post mapping {}", Quote(mapping.text));
    const std::string_view set = SetOf(mapping.output);
    const std::string key(KeyOf(mapping.output));
    if (set == kLogSet) {
      TRY(LogVariable(key, value));
    } else if (set == "cp" || !scope.IsWritable(set)) {
      output.output[mapping.output] = std::move(value);  // For the receiver to assign, or refuse.
    } else {
      if (set == "cv") variables[key] = value;
      if (set == "cc") copy[key] = value;
      TRY(scope.Set(set, key, std::move(value)), "failed to assign post mapping result");
    }
  }

  for (auto& [key, value] : variables) output.variables.Set(key, std::move(value));
  for (auto& [key, value] : copy) output.copy.Set(key, std::move(value));
  return {};
}

Result<Value> Worker::Evaluate(Scope& scope, const Mapping& mapping) {
  Value value = TRY(scope.Eval(*mapping.expression));
  if (value.IsList() || value.IsObject()) TRY(nesting_checks_[&mapping].Check(value));
  return value;
}

Status Worker::Assign(Scope& scope, std::string_view variable, Value value) const {
  const std::string_view set = SetOf(variable);
  if (set.empty()) return Errorf("invalid variable: {}", Quote(variable));
  if (set == kLogSet) return LogVariable(KeyOf(variable), value);
  return scope.Set(set, KeyOf(variable), std::move(value));
}

Status Worker::LogVariable(std::string_view level_name, const Value& value) const {
  constexpr std::pair<std::string_view, log::Level> kLevels[] = {
      {"Info", log::Level::kInfo}, {"Warn", log::Level::kWarn}, {"Error", log::Level::kError}};
  for (const auto& [name, level] : kLevels) {
    if (name != level_name) continue;
    ComponentLog("fernwick.action.Debug.").PrintLines(level, PrintLines(value));
    return level == log::Level::kError ? Error("happened log.Error") : Status();
  }
  return Errorf("unknown log level: {}", level_name);
}

void Worker::LogProperties(const Payload& payload, std::string_view base_category,
                           std::string_view prefix, bool variables_only) const {
  std::vector<std::string> lines = {fmt::format("{}----", prefix)};
  const auto print = [&](std::string_view heading, const Properties& set,
                         const ComponentKind* secrets_of = nullptr) {
    std::span<const std::string_view> secrets;
    if (secrets_of != nullptr) secrets = secrets_of->encrypted_properties;
    for (const std::string& line : PrintSet(heading, set, secrets)) {
      lines.push_back(fmt::format("{}{}", prefix, line));
    }
  };

  if (!variables_only) {
    const std::lock_guard lock(sets_.mutex);
    // A plug-in action gets the properties of the component that calls it as "tp", decrypted.
    const auto plugin = manager_.options_.registry.Find(kPluginKind);
    print("tp", sets_.run.trigger_properties, plugin.value_or(nullptr));
    print("tv", sets_.run.trigger_values);
    print("ap", sets_.action);
    print("av", sets_.run.action_variables);
    print("cp", properties_, component_.kind);
  }
  print("cv", payload.variables);
  print("[cc]", payload.copy);
  ComponentLog(base_category).PrintLines(log::Level::kInfo, lines);
}

RunLog Worker::ComponentLog(std::string_view base_category) const {
  return Log().NewLogger(std::string(base_category) + component_.id);
}

}  // namespace velmor::action
