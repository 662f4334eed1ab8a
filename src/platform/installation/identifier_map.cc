/*
 * Loads a two-level map, from category to identifier to name, and looks names up in it. Both
 * readers end in OfDocument, which checks the shape once, so Find need not check it again.
 */
#include "platform/installation/identifier_map.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/yaml.h"

namespace velmor::installation {

namespace {

// The control manager writes the map into the action manager's folder, which actions write too.
Result<std::string> ReadMapFile(const std::string& path) {
  return ReadSharedFile(FolderName(path), BaseName(path), IdentifierMap::kMaxFileSize);
}

}  // namespace

Result<IdentifierMap> IdentifierMap::Read(const std::string& path) {
  const std::string content = TRY(ReadMapFile(path));
  // The byte-order mark is removed here for the JSON parser, while ReadJsonOrYaml hands its parser
  // the content as read.
  return OfDocument(TRY(json::Parse(TrimPrefix(content, utf8::kByteOrderMark))));
}

Result<IdentifierMap> IdentifierMap::ReadJsonOrYaml(const std::string& path) {
  return OfDocument(TRY(yaml::ParseJsonOrYaml(TRY(ReadMapFile(path)))));
}

Result<IdentifierMap> IdentifierMap::OfDocument(Value document) {
  // A null document is let through as a map without names; a list or a plain value is refused.
  if (!document.IsNull() && !document.IsObject()) return Error("the map is not an object");
  for (const auto& [category, names] : document.Members()) {
    // One bad category refuses the whole map: {"a": {"1": "x"}, "b": 3} fails because of b.
    if (!names.IsObject()) return Errorf("the category {} is not an object", Quote(category));
  }
  return IdentifierMap(std::move(document));
}

std::optional<std::string> IdentifierMap::Find(std::string_view category,
                                               std::string_view id) const {
  const Value* name = document_[category].Find(id);
  // An identifier that is not there gives nullopt, which keeps it apart from one whose name is
  // empty.
  if (name == nullptr) return std::nullopt;
  return val::String(*name);
}

}  // namespace velmor::installation
