#include "automation/engine/plugin_specification.h"

#include "automation/engine/definition.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "platform/storage/storage.h"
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

// Plug-ins are put in place by hand, and the file components of actions write below this program's
// folder too, so the plug-in files are read only as regular files below the plug-in folder: a link
// there could show any file of the hub in the document, and a pipe would hold every request for it.
Result<std::string> ReadPluginFile(std::string_view plugin_folder, const FolderEntry& plugin,
                                   std::string_view extension) {
  const std::string name = JoinPath("acs", plugin.name, plugin.name + std::string(extension));
  return ReadSharedFile(plugin_folder, name, storage::kLargestFileEntry);
}

Result<std::string> CreateImageDataUrl(std::string_view plugin_folder, const FolderEntry& plugin) {
  constexpr std::pair<const char*, const char*> kImageTypes[] = {
      {".png", "image/png"}, {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"}};
  for (const auto& [extension, type] : kImageTypes) {
    const Result<std::string> image = ReadPluginFile(plugin_folder, plugin, extension);
    if (image.Is(kErrNotFound)) continue;
    return fmt::format("data:{};base64,{}", type, EncodeBase64(TRY(image)));
  }
  return Errorf("does not exist icon image: {}", Quote(plugin.path));
}

Result<Specification> ReadPlugin(std::string_view plugin_folder, const FolderEntry& plugin,
                                 const log::Logger& logger) {
  const std::string name = plugin.name + ".spec";
  const std::string content =
      TRY(ReadPluginFile(plugin_folder, plugin, ".spec"), "failed to read spec file");
  auto specification = TRY(json::Decode<Specification>(content), "failed to parse spec json");
  if (specification.components.empty()) return Errorf("empty Components in spec: {}", name);
  if (specification.components.size() > 1) return Errorf("too many Components in spec: {}", name);
  if (specification.base_properties.size() > 1) {
    return Errorf("too many BaseProperties in spec: {}", name);
  }

  const Result<std::string> icon = CreateImageDataUrl(plugin_folder, plugin);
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
    if (!entry.IsFolder()) continue;  // A link is taken for no plug-in, as the loader takes it.
    if (Result<Specification> plugin = ReadPlugin(plugin_folder, entry, logger)) {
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
