#include "automation/engine/plugin_specification.h"

#include "automation/engine/definition.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "value/json.h"

namespace velmor::action {
namespace {

struct Specification {
  std::string version;
  std::vector<Object> components;
  List base_properties;

  static constexpr auto kFields = Fields(Field("Version", &Specification::version),
                                         Field("Components", &Specification::components),
                                         Field("BaseProperties", &Specification::base_properties));
};

Result<std::string> CreateImageDataUrl(const FolderEntry& plugin) {
  constexpr std::pair<const char*, const char*> kImageTypes[] = {
      {".png", "image/png"}, {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"}};
  for (const auto& [extension, type] : kImageTypes) {
    const std::string path = JoinPath(plugin.path, plugin.name + extension);
    if (!PathExists(path)) continue;
    return fmt::format("data:{};base64,{}", type, EncodeBase64(TRY(ReadFile(path))));
  }
  return Errorf("does not exist icon image: {}", Quote(plugin.path));
}

Result<Specification> ReadPlugin(const FolderEntry& plugin, const log::Logger& logger) {
  const std::string name = plugin.name + ".spec";
  const std::string content =
      TRY(ReadFile(JoinPath(plugin.path, name)), "failed to read spec file");
  auto specification = TRY(json::Decode<Specification>(content), "failed to parse spec json");
  if (specification.components.empty()) return Errorf("empty Components in spec: {}", name);
  if (specification.components.size() > 1) return Errorf("too many Components in spec: {}", name);
  if (specification.base_properties.size() > 1) {
    return Errorf("too many BaseProperties in spec: {}", name);
  }

  const Result<std::string> icon = CreateImageDataUrl(plugin);
  if (!icon) logger.Warn("failed to load icon: {}", icon.error());
  Object& component = specification.components.front();
  component["Kind"] = std::string(kPluginPrefix) + plugin.name;
  component["Icon"] = icon.value_or("generic");
  return specification;
}

std::vector<Specification> ReadPlugins(std::string_view plugin_folder, const log::Logger& logger) {
  std::vector<Specification> plugins;
  if (plugin_folder.empty()) return plugins;
  const auto entries = ListFolder(JoinPath(plugin_folder, "acs"));
  if (!entries) return plugins;

  for (const FolderEntry& entry : *entries) {
    if (!FolderExists(entry.path)) continue;
    if (Result<Specification> plugin = ReadPlugin(entry, logger)) {
      plugins.push_back(std::move(*plugin));
    } else {
      logger.Warn("{}", plugin.error());
    }
  }
  return plugins;
}

}  // namespace

std::string AddPluginSpecifications(std::string document, std::string_view plugin_folder,
                                    const log::Logger& logger) {
  const std::vector<Specification> plugins = ReadPlugins(plugin_folder, logger);
  if (plugins.empty()) return document;

  Result<Specification> merged = json::Decode<Specification>(document);
  if (!merged) {
    logger.Warn("failed to parse original spec json: {}", merged.error());
    return document;
  }
  for (const Specification& plugin : plugins) {
    merged->components.push_back(plugin.components.front());
    for (const Value& group : plugin.base_properties) merged->base_properties.push_back(group);
  }
  return json::Encode(*merged).value_or(document);
}

}  // namespace velmor::action
