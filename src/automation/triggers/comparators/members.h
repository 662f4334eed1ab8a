// Members of the objects in trigger files. People write these by hand, so a member of another kind
// is converted, and only one that is missing or null is absent.

#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "value/convert.h"
#include "value/lookup.h"
#include "value/value.h"

namespace velmor::triggers {

inline std::optional<std::string> OptionalText(const Value& object, std::string_view key) {
  return val::GetJson(object, key, val::String);
}

// Both fail with "no <key>".
inline Result<std::string> RequiredText(const Value& object, std::string_view key) {
  std::optional<std::string> text = OptionalText(object, key);
  if (!text) return Errorf("no {}", key);
  return std::move(*text);
}

inline Result<std::string> NonEmptyText(const Value& object, std::string_view key) {
  std::string text = val::String(object[key]);
  if (text.empty()) return Errorf("no {}", key);
  return text;
}

}  // namespace velmor::triggers
