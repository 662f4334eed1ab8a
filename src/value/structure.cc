#include "value/structure.h"

#include "value/convert.h"
#include "value/json.h"
#include "value/yaml.h"

namespace velmor::val {
namespace {

Result<std::string_view> SourceText(const Value& source) {
  const std::string* text = source.IfTextOrBytes();
  if (text == nullptr) return Error("unmarshal parameter should be []byte or string");
  return std::string_view(*text);
}

// Rebuilds a list or an object with `change` applied to its parts; other values stay.
Value ChangeParts(Value value, Value (*change)(const Value&)) {
  if (value.IsList()) {
    for (Value& element : value.MutableList()) element = change(element);
  } else if (value.IsObject()) {
    for (auto& [key, member] : value.MutableObject()) member = change(member);
  }
  return value;
}

Status MergeLists(Value& destination, const Value& source) {
  if (!source.IsList() || (destination.IsTextList() && !source.IsTextList())) {
    return Error("should be same elem type");
  }
  List& elements = destination.MutableList();
  elements.insert(elements.end(), source.Elements().begin(), source.Elements().end());
  return {};
}

Status MergeObjects(Value& destination, const Value& source) {
  if (!source.IsObject()) return Error("should be same key/elem type");

  for (const auto& [key, member] : source.Members()) {
    Value& existing = destination.MutableObject()[key];
    if (member.IsList() || member.IsObject()) {
      TRY(MergeJson(existing, member));
    } else {
      existing = member;
    }
  }
  return {};
}

}  // namespace

Result<Value> UnmarshalJson(const Value& source) { return json::Parse(TRY(SourceText(source))); }

Result<Value> UnmarshalYaml(const Value& source) { return yaml::Parse(TRY(SourceText(source))); }

Result<Value> UnmarshalObject(const Value& source) {
  const std::string* bytes = source.IfBytes();
  const bool is_json = bytes != nullptr && (bytes->starts_with('{') || bytes->starts_with('['));
  return is_json ? UnmarshalJson(source) : UnmarshalYaml(source);
}

Value NormalizeJson(const Value& value) {
  const std::string* bytes = value.IfBytes();
  if (bytes == nullptr) return ChangeParts(value, NormalizeJson);

  List numbers;
  for (const char byte : *bytes) numbers.emplace_back(static_cast<uint8_t>(byte));
  return numbers;
}

Value NormalizeJsonValue(const Value& value) {
  if (const Time* time = value.IfTime()) return String(time->Utc());
  if (value.IsBytes() || value.IfDecimal() != nullptr) return String(value);
  return ChangeParts(value, NormalizeJsonValue);
}

Status MergeJson(Value& destination, const Value& source) {
  if (source.IsNull()) return {};

  // The source may be, or lie inside, the destination.
  const Value snapshot = source;  // NOLINT(performance-unnecessary-copy-initialization)
  if (destination.IsList()) return MergeLists(destination, snapshot);
  if (destination.IsObject()) return MergeObjects(destination, snapshot);
  if (!destination.IsNull()) return Error("dst should be collection");

  destination = snapshot;
  return {};
}

Value MergePatch(Value target, const Value& patch) {
  if (!patch.IsObject()) return patch;

  Object& members = target.MutableObject();
  for (const auto& [key, change] : patch.Members()) {
    if (change.IsNull()) {
      members.erase(key);
    } else {
      Value& member = members[key];
      member = MergePatch(std::move(member), change);
    }
  }
  return target;
}

Status PrettyPrintJson(Writer& out, const Value& value) {
  const Value document = value.IsText() || value.IsBytes() ? TRY(UnmarshalJson(value)) : value;
  // Printing is an aid to people; a closed output must not fail the work that prints.
  out.Write(TRY(json::Encode(document, {.indent = "  "}))).Ignore();
  return {};
}

}  // namespace velmor::val
