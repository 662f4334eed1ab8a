#include "value/structure.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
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

// Whether an object is written in an order of its own rather than in the order of its keys.
bool HasDeclaredOrder(const Value& object) {
  auto sorted = object.Members().begin();
  for (const auto& member : object.MembersInOrder()) {
    if (&member != &*sorted++) return true;
  }
  return false;
}

// Numbers that JSON cannot write, which leave as the texts that the stores read back.
bool IsNotFinite(const Value& value) {
  if (const double* number = value.IfDouble()) return !std::isfinite(*number);
  if (const float* number = value.IfFloat32()) return !std::isfinite(*number);
  return false;
}

// Times, bytes, decimals and, unless they are kept, those numbers, which leave as texts.
bool BecomesText(const Value& value, NonFinite non_finite) {
  return value.IsTime() || value.IsBytes() || value.IfDecimal() != nullptr ||
         (non_finite == NonFinite::kAsText && IsNotFinite(value));
}

// Whether NormalizeInPlace() would change anything.
bool NeedsNormalizing(const Value& value, NonFinite non_finite) {
  if (BecomesText(value, non_finite)) return true;
  const auto needs = [non_finite](const Value& part) { return NeedsNormalizing(part, non_finite); };
  if (value.IsList()) return std::ranges::any_of(value.Elements(), needs);
  if (!value.IsObject()) return false;
  return HasDeclaredOrder(value) || std::ranges::any_of(value.Members(), [&](const auto& member) {
           return needs(member.second);
         });
}

// Changes only the parts that need it, so that a value of which this holds the only handle is not
// copied, and one that is shared is copied only where it changes. For a value that needs it.
void NormalizeInPlace(Value& value, NonFinite non_finite) {
  if (const Time* time = value.IfTime()) {
    value = String(time->Utc());
  } else if (BecomesText(value, non_finite)) {
    value = String(value);
  } else if (value.IsList()) {
    for (size_t index = 0; index < value.Elements().size(); ++index) {
      if (NeedsNormalizing(value.Elements()[index], non_finite)) {
        NormalizeInPlace(value.MutableList()[index], non_finite);
      }
    }
  } else if (value.IsObject()) {
    // The walk goes through this value's own copy: once it has one, the members that it shared may
    // go at any time with the last other copy. A normalised object is written in the order of its
    // keys, which taking the copy for changing brings about.
    for (auto& [key, member] : value.MutableObject()) {
      if (NeedsNormalizing(member, non_finite)) NormalizeInPlace(member, non_finite);
    }
  }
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

Value NormalizeJsonValue(Value value, NonFinite non_finite) {
  if (NeedsNormalizing(value, non_finite)) NormalizeInPlace(value, non_finite);
  return value;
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

void ChangeMemberInAnyCase(Value& object, std::string_view name,
                           const std::function<void(Value& member)>& change) {
  bool found = false;
  for (auto& [key, member] : object.MutableObject()) {
    if (!EqualsIgnoreCase(key, name)) continue;
    change(member);
    found = true;
  }
  if (!found) change(object.MutableObject()[std::string(name)]);
}

}  // namespace velmor::val
