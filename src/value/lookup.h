// Looking up members and elements, plain and converted. Unlike Value::Find(), these count a member
// that holds null as missing.
//
//   const int64_t count = val::GetJson(settings, "Count", val::Int64).value_or(1);

#pragma once

#include <optional>
#include <string_view>

#include "value/convert.h"
#include "value/value.h"

namespace velmor::val {

// Bytes count as an array of unsigned integers in all of these.
bool IsArray(const Value& value);

// The number of elements or members; 0 for other kinds.
size_t ArrayObjectLength(const Value& value);

// The member of an object under a text, or the element of an array at a signed integer.
std::optional<Value> GetJsonValue(const Value& container, const Value& id);

// As GetJsonValue(), passed through a conversion of value/convert.h.
template <typename T>
std::optional<T> GetJson(const Value& container, const Value& id, T (*convert)(const Value&)) {
  const std::optional<Value> found = GetJsonValue(container, id);
  return found ? std::optional<T>(convert(*found)) : std::nullopt;
}

// As GetJsonValue(), for a value of that kind only.
std::optional<Value> GetJsonObject(const Value& container, const Value& id);
std::optional<Value> GetJsonArray(const Value& container, const Value& id);

// Members that must already be of the right kind: an RFC 3339 text; an integer or a float.
std::optional<Time> GetRawJsonDate(const Value& object, std::string_view key);
std::optional<int64_t> GetRawJsonInt(const Value& object, std::string_view key);

}  // namespace velmor::val
