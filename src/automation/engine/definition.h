// Actions as they are held once loaded, and how their files are read.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automation/engine/contract/component.h"
#include "base/semaphore.h"

namespace velmor::action {

// A component whose kind begins so runs the plug-in action of that name.
inline constexpr std::string_view kPluginPrefix = "acs#";
inline constexpr std::string_view kPluginKind = "PluginACS";

struct Mapping {
  std::string output;  // The variable to assign: a set's name, ".", and a key.
  std::string text;
  std::optional<expression::Expression> expression;  // Set by CompileAction().
};

// Properties that several components share, such as the address of a server.
struct BasePropertiesInfo {
  std::string id;
  std::string storage_name;  // The file's path under the folder of base properties, cleaned.
  Properties properties;
};

struct ComponentInfo {
  std::string id;
  std::string kind_name;
  const ComponentKind* kind = nullptr;  // Set by CompileAction().
  bool pre_debug = false;
  bool post_debug = false;
  Properties properties;  // With the base properties merged in, and secrets decrypted.
  std::vector<Mapping> pre_mappings;
  std::vector<Mapping> post_mappings;
  std::shared_ptr<const BasePropertiesInfo> base;  // May be null.
  int64_t thread_count = 1;
};

// Where an action came from.
struct ActionOrigin {
  // The identifier of an action or of base properties called `name`, in the same app.
  std::string Sibling(std::string_view name) const;

  std::string id;
  std::string app_id;  // Empty outside apps.
  std::string folder;  // The app's folder, or else that of all actions.
};

// Shared by every run of the action; nothing changes after loading.
struct ActionInfo {
  ActionOrigin origin;
  Properties properties;
  std::vector<ComponentInfo> components;  // At least one.
};

// The object "Properties" of such a file, which must have one.
Result<Properties> ParsePropertiesDocument(std::string_view content);

// What parsing an action draws on besides its file.
struct ActionResources {
  const Registry& registry;
  std::function<Result<std::shared_ptr<const BasePropertiesInfo>>(std::string_view name)> load_base;
  std::function<Result<std::string>(std::string_view encrypted)> decrypt;
};

Result<ActionInfo> ParseAction(std::string_view content, const ActionResources& resources);

// Finds the components' kinds and compiles their mappings.
Status CompileAction(ActionInfo& action, const Registry& registry,
                     const expression::Language& language);

}  // namespace velmor::action
