#include "value/lookup.h"

#include "base/bytes.h"

namespace velmor::val {

bool IsArray(const Value& value) { return value.IsList() || value.IsBytes(); }

size_t ArrayObjectLength(const Value& value) {
  if (const std::string* bytes = value.IfBytes()) return bytes->size();
  return value.IsList() ? value.Elements().size() : value.Members().size();
}

std::optional<Value> GetJsonValue(const Value& container, const Value& id) {
  if (const std::string* key = id.IfText()) {
    const Value& member = container[*key];
    return member.IsNull() ? std::nullopt : std::optional(member);
  }

  const int64_t* position = id.IfInt();
  if (position == nullptr || !IsArray(container)) return std::nullopt;

  const auto index = static_cast<size_t>(*position);
  if (index >= ArrayObjectLength(container)) return std::nullopt;
  return container.IsList() ? container.At(index) : Value(ByteAt(*container.IfBytes(), index));
}

std::optional<Value> GetJsonObject(const Value& container, const Value& id) {
  const std::optional<Value> found = GetJsonValue(container, id);
  return found && found->IsObject() ? found : std::nullopt;
}

std::optional<Value> GetJsonArray(const Value& container, const Value& id) {
  const std::optional<Value> found = GetJsonValue(container, id);
  return found && IsArray(*found) ? found : std::nullopt;
}

std::optional<Time> GetRawJsonDate(const Value& object, std::string_view key) {
  const std::string* text = object[key].IfText();
  return text != nullptr ? ToOptional(ParseRfc3339(*text)) : std::nullopt;
}

std::optional<int64_t> GetRawJsonInt(const Value& object, std::string_view key) {
  const Value& member = object[key];
  return member.IsNumber() ? std::optional(Int64(member)) : std::nullopt;
}

}  // namespace velmor::val
