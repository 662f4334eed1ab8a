#include "automation/engine/definition.h"

#include <algorithm>
#include <map>

#include "base/text.h"
#include "value/json.h"
#include "value/structure.h"
#include "value/yaml.h"

namespace velmor::action {
namespace {

// The files are written by hand too, so their members are converted leniently and not bound to
// records: "ThreadCount": "2" is as good as the number.

Result<std::vector<Mapping>> ParseMappings(const Value& list) {
  std::vector<Mapping> mappings;
  for (const Value& element : list.Elements()) {
    if (!element.IsObject()) return Errorf("invalid map: {}", mappings.size());
    const Properties members = Properties::Of(element);
    Mapping mapping{members.GetStringDefault("Output"), members.GetStringDefault("Expr")};
    if (mapping.output.empty()) return Errorf("no Output: {}", mappings.size());
    if (mapping.text.empty()) return Errorf("no Expr: {}", mappings.size());
    mappings.push_back(std::move(mapping));
  }
  return mappings;
}

Status MergeBaseProperties(ComponentInfo& component, const ActionResources& resources) {
  const std::string name = component.properties.GetStringDefault("BaseProperty");
  if (name.empty()) return {};
  component.base = TRY(resources.load_base(name));
  return component.properties.Merge(component.base->properties);
}

Status DecryptProperties(ComponentInfo& component, const ActionResources& resources) {
  const Result<const ComponentKind*> kind = resources.registry.Find(component.kind_name);
  if (!kind) return {};  // Reported when the action is compiled.

  for (const std::string_view name : (*kind)->encrypted_properties) {
    const std::string encrypted = component.properties.GetStringDefault(name);
    if (encrypted.empty()) continue;
    std::string plain = TRY(resources.decrypt(encrypted), "failed to decrypt property: {}", name);
    component.properties.Set(name, Blob{std::move(plain)});
  }
  return {};
}

Result<ComponentInfo> ParseComponent(const Properties& members, const ActionResources& resources) {
  const std::string kind = members.GetStringDefault("Kind");
  if (kind.empty()) return Error("no Kind");
  const bool is_plugin = kind.starts_with(kPluginPrefix);

  ComponentInfo component;
  component.id = members.GetStringDefault("Id");
  component.kind_name = is_plugin ? kPluginKind : kind;
  component.pre_debug = members.GetBoolDefault("PreDebug", members.GetBoolDefault("Debug", false));
  component.post_debug = members.GetBoolDefault("PostDebug", false);
  component.thread_count = members.GetIntDefault("ThreadCount", 1, Minimum(1));

  if (const Value& properties = members.Get("Properties"); properties.IsObject()) {
    component.properties = Properties::Of(val::NormalizeJson(properties));
    if (is_plugin) component.properties.Set(".ActionId", kind);
    TRY(MergeBaseProperties(component, resources));
    TRY(DecryptProperties(component, resources));
  }

  component.pre_mappings = TRY(ParseMappings(members.Get("PreMappings")), "pre mapping");
  component.post_mappings = TRY(ParseMappings(members.Get("PostMappings")), "post mapping");
  return component;
}

Result<ActionInfo> ParseActionDocument(std::string_view content, const ActionResources& resources) {
  const Properties members = Properties::Of(TRY(yaml::ParseJsonOrYaml(content)));
  ActionInfo action;
  action.properties = Properties::Of(val::NormalizeJson(members.Get("Properties")));
  if (const auto timeout = members.GetInt("Timeout")) action.properties.Set("Timeout", *timeout);

  std::map<std::string, int> unnamed;
  for (const Value& element : members.Get("Components").Elements()) {
    const size_t number = action.components.size() + 1;
    if (!element.IsObject()) return Errorf("invalid component: {}", number);
    Result<ComponentInfo> component = ParseComponent(Properties::Of(element), resources);
    if (!component) {
      const Error& cause = component.error();
      return cause.WithText(fmt::format("component: {}: {}", cause, number));
    }
    if (component->id.empty()) {
      component->id = fmt::format("{}-{}", component->kind_name, ++unnamed[component->kind_name]);
    }
    action.components.push_back(std::move(*component));
  }
  if (action.components.empty()) return Error("no component");
  return action;
}

Status CompileMappings(std::vector<Mapping>& mappings, const expression::Language& language) {
  for (Mapping& mapping : mappings) {
    mapping.expression = TRY(language.Compile(mapping.text), "expression {}", Quote(mapping.text));
  }
  return {};
}

Status CompileComponent(ComponentInfo& component, const Registry& registry,
                        const expression::Language& language) {
  component.kind =
      TRY(registry.Find(component.kind_name), "failed to new {}", Quote(component.kind_name));
  TRY(CompileMappings(component.pre_mappings, language), "premap");
  TRY(CompileMappings(component.post_mappings, language), "postmap");
  return {};
}

}  // namespace

std::string ActionOrigin::Sibling(std::string_view name) const {
  return app_id.empty() ? std::string(name) : fmt::format("{}/{}", app_id, name);
}

Result<Properties> ParsePropertiesDocument(std::string_view content) {
  const Value document = TRY(yaml::ParseJsonOrYaml(content));
  if (!document["Properties"].IsObject()) return Error("no Properties");
  return Properties::Of(val::NormalizeJson(document["Properties"]));
}

Result<ActionInfo> ParseAction(std::string_view content, const ActionResources& resources) {
  return TRY(ParseActionDocument(content, resources), "failed to parse action");
}

Status CompileAction(ActionInfo& action, const Registry& registry,
                     const expression::Language& language) {
  for (ComponentInfo& component : action.components) {
    TRY(CompileComponent(component, registry, language), "action: component");
  }
  return {};
}

}  // namespace velmor::action
