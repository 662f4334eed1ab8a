#include "automation/engine/engine_testing.h"

#include "automation/engine/functions.h"
#include "base/file.h"
#include "base/path.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::action {
namespace {

Outcome Pass(Helper&, Payload& input) { return input; }

Outcome Spread(Helper& helper, Payload& input) {
  const Value list = input.GetPayload();
  for (const Value& element : list.Elements()) TRY(helper.PostPayload(NewPayload(element), input));
  return std::nullopt;
}

Outcome Gather(Helper& helper, Payload& input) {
  List gathered = {input.variables.GetMap()};
  while (const std::optional<Payload> next = TRY(helper.PullPayload()).payload) {
    gathered.push_back(next->variables.GetMap());
  }
  return NewPayload(std::move(gathered));
}

}  // namespace

TestEngine::TestEngine(std::span<const ComponentKind> kinds,
                       std::vector<expression::FunctionGroup> functions) {
  const ComponentKind own_kinds[] = {{"Pass", Pass}, {"Spread", Spread}, {"Gather", Gather}};
  MUST(registry_.Regist(own_kinds));
  MUST(registry_.Regist(kinds));
  functions.push_back(ExecFunctions());

  manager_ = MUST(Manager::Create({
      .registry = registry_,
      .language = expression::Language(functions),
      .specification = [] { return R"({"Version":"4.0","Components":[],"BaseProperties":[]})"; },
      .logger = log_.GetLogger(),
      .version = "1.2.3-test",
      .action_folder = installation::ActionSourceFolder(),
      .app_folder = installation::AppSourceFolder(),
      .base_folder = installation::ActionBaseFolder(),
      .data_folder = installation::ActionDataFolder(),
      .plugin_folder = installation::ActionPluginFolder(),
      .id_map_file = installation::IdMapFile(),
      .proxy_file = installation::ProxyFile(),
      .hub_settings_file = installation::HubSettingsFile(),
  }));
}

Result<Value> TestEngine::Run(std::string_view kind, Object properties, Value data) {
  return RunComponents({Component(kind, std::move(properties))}, std::move(data));
}

Result<List> TestEngine::RunStream(std::string_view kind, Object properties, List inputs) {
  List outputs = TRY(RunStreamForVariables(kind, std::move(properties), std::move(inputs)));
  for (Value& output : outputs) output = Value(output[Payload::kDataKey]);
  return outputs;
}

Result<List> TestEngine::RunStreamForVariables(std::string_view kind, Object properties,
                                               List inputs) {
  List components = {Component("Spread", {}), Component(kind, std::move(properties)),
                     Component("Gather", {})};
  const Value gathered = TRY(RunComponents(std::move(components), std::move(inputs)));
  return gathered.Elements();
}

RunResponse TestEngine::RunAction(std::string_view definition, Value data, RunVariables variables) {
  return manager_->Run(context_, {{.action_bytes = std::string(definition)},
                                  NewPayload(std::move(data)),
                                  std::move(variables)});
}

void TestEngine::Install(std::string_view path, std::string_view content) {
  const std::string file = installation::DataPath(path);
  MUST(MakeFolders(FolderName(file)));
  MUST(WriteFile(file, content));
  manager_->ClearCache();
}

std::string TestEngine::DataPath(std::string_view name) const {
  return JoinPath(installation::ActionDataFolder(), name);
}

Value TestEngine::Component(std::string_view kind, Object properties) const {
  const ComponentKind& registered = *MUST(registry_.Find(kind));
  for (auto& [name, value] : properties) {
    if (registered.IsEncryptedProperty(name) && value != "") {
      value = MUST(installation::EncryptPassword(val::Binary(value)));
    }
  }
  return Object{{"Kind", kind}, {"Properties", std::move(properties)}};
}

Result<Value> TestEngine::RunComponents(List components, Value data) {
  const std::string definition = TRY(json::Encode(Object{{"Components", std::move(components)}}));
  return DataOf(RunAction(definition, std::move(data)));
}

Result<Value> DataOf(const RunResponse& response) {
  if (!response.out) return *response.out.error().Cause();
  return *response.out ? (*response.out)->GetPayload() : Value();
}

}  // namespace velmor::action
