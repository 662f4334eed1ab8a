#include "services/control/idmap/id_name_mappings.h"

#include "base/file.h"
#include "base/path.h"
#include "platform/installation/identifier_map.h"
#include "value/convert.h"
#include "value/json.h"

namespace velmor::control {
namespace {

// Far more names than a hub has.
constexpr uint64_t kMaxFileSize = 64 << 20;

std::string ScalarText(const Value& value) {
  return value.IsList() || value.IsObject() ? "" : val::String(value);
}

void RecordNamed(const List& listed, IdNameMappings::Names& names) {
  for (const Value& item : listed) {
    const std::string id = ScalarText(item["Id"]);
    if (!id.empty()) names[id] = ScalarText(item["Name"]);
  }
}

}  // namespace

Result<IdNameMappings> IdNameMappings::ReadFromFile(std::string_view path) {
  // The folder is the action manager's, whose actions write there too: a link at the name would
  // have the file written back over its target, and a pipe would hold every update for good.
  Result<std::string> content = ReadSharedFile(FolderName(path), BaseName(path), kMaxFileSize);
  if (content.Is(kErrNotFound)) return IdNameMappings();
  return json::DecodeFirst<IdNameMappings>(TRY(std::move(content)));
}

Status IdNameMappings::WriteToFile(std::string_view path) const {
  const std::string content = TRY(json::Encode(*this, {.indent = "\t"}));
  // The action manager and the app service read no more than this: a larger map would leave them
  // without any name, where the one that is there still serves them.
  if (content.size() > installation::IdentifierMap::kMaxFileSize) {
    return Errorf(kErrTooLarge, "write {}: too large ({} bytes, at most {} can be read)", path,
                  content.size(), installation::IdentifierMap::kMaxFileSize);
  }
  return ReplaceFile(path, content);
}

void IdNameMappings::RecordAreas(std::span<const Area> listed) {
  for (const Area& area : listed) areas[area.id] = area.display_name;
}

void IdNameMappings::RecordLayers(std::span<const Layer> listed) {
  for (const Layer& layer : listed) layers[layer.id] = layer.display_name;
}

void IdNameMappings::RecordKinds(const List& listed) { RecordNamed(listed, kinds); }

void IdNameMappings::RecordDevices(const List& listed) { RecordNamed(listed, devices); }

}  // namespace velmor::control
