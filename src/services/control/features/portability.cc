/*
 * Makes definitions fit to leave one hub and to enter another. On export, device identifiers are
 * blanked in the JSON text, and the areas, layers and base properties it mentions are collected.
 * On import, those mentions are changed to the new identifiers. The parsed value serves only for
 * looking things up; the edits go into the text itself.
 */
#include "services/control/features/portability.h"

#include "base/pattern.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/json_edit.h"

namespace velmor::control {
namespace {

// A short identifier such as "1" would also match inside unrelated text.
constexpr size_t kShortestReplacedId = 32;
constexpr std::string_view kEmptyText = R"("")";
constexpr std::string_view kEmptyList = "[]";

Result<Value> ParseBody(std::string_view body) {
  const Result<Value> parsed = json::Parse(body);
  return parsed ? parsed : Error("invalid JSON");
}

// `empty` is JSON text, hence the quotes within kEmptyText. The edited text replaces `body`, so
// successive calls add up.
Status Clear(std::string& body, const std::vector<std::string>& path, std::string_view key,
             std::string_view empty) {
  body = TRY(json::SetMember(body, path, key, empty), "error when removing device id");
  return {};
}

// Lower case makes "AB" and "ab" one dependency. An empty reference adds none.
void Collect(const Value& reference, std::set<std::string>& ids) {
  const std::string id = utf8::ToLower(val::String(reference));
  if (!id.empty()) ids.insert(id);
}

}  // namespace

// The parsed value stays as it was while `body` changes. Clearing members moves no component, so
// the indexes stay right.
Result<std::string> DetachAction(std::string body, Dependencies& dependencies) {
  const Value action = TRY(ParseBody(body));
  const List& components = action["Components"].Elements();
  for (size_t index = 0; index < components.size(); ++index) {
    const Value& properties = components[index]["Properties"];
    const std::vector<std::string> path = {"Components", std::to_string(index), "Properties"};
    for (const std::string_view key : {"DeviceId", "PhysicalDeviceId"}) {
      if (properties.Find(key) != nullptr) TRY(Clear(body, path, key, kEmptyText));
    }

    Collect(properties["AreaId"], dependencies.areas);
    Collect(properties["LayerId"], dependencies.layers);
    Collect(properties["BaseProperty"], dependencies.base_properties);
  }
  return body;
}

Result<std::string> DetachEventTrigger(std::string body, Dependencies& dependencies) {
  const Value trigger = TRY(ParseBody(body));
  const Value& key_condition = trigger["KeyCondition"];
  if (key_condition.Find("DeviceIDs") != nullptr) {
    TRY(Clear(body, {"KeyCondition"}, "DeviceIDs", kEmptyList));
  }
  Collect(key_condition["LayerId"], dependencies.layers);

  const List& conditions = trigger["Conditions"].Elements();
  for (size_t index = 0; index < conditions.size(); ++index) {
    // Only an object has members to set.
    if (!conditions[index].IsObject()) continue;
    const std::vector<std::string> path = {"Conditions", std::to_string(index)};
    TRY(Clear(body, path, "DeviceIDs", kEmptyList));
    Collect(conditions[index]["LayerId"], dependencies.layers);
  }
  return body;
}

void DetachBaseProperty(BaseProperty& property, bool strip_values) {
  if (!property.properties) return;
  for (auto& [key, value] : *property.properties) {
    // Matches part of the key in either case, so "PhysicalDeviceId" is blanked whatever its
    // value's type. With `strip_values`, other texts go too, but numbers stay.
    if (Contains(AsciiLower(key), "deviceid") || (strip_values && value.IsText())) value = "";
  }
}

// Replaces the identifier wherever it stands in a body, in either case, since Collect() lowered
// the packed ones. If either identifier has fewer than 32 characters, nothing changes and the call
// still succeeds.
Status UpdateDependency(PackageContent& content, std::string_view old_id, std::string_view new_id) {
  if (old_id.size() < kShortestReplacedId || new_id.size() < kShortestReplacedId) return {};

  const Pattern mention = TRY(Pattern::Compile("(?i)" + Pattern::Escape(old_id)));
  const auto replacement = [new_id](const PatternMatch&) { return std::string(new_id); };
  for (auto* kind : {&content.actions, &content.event_triggers, &content.timer_triggers}) {
    for (Definition& definition : *kind) {
      definition.body = mention.ReplaceEach(definition.body, replacement);
    }
  }
  return {};
}

}  // namespace velmor::control
