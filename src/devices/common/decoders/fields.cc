/*
 * Looks each comma-separated name up by its lower-case key and keeps those whose value is not
 * null.
 */
#include "devices/common/decoders/fields.h"

#include <string>
#include <vector>

#include "base/text.h"

namespace velmor::devices {

std::optional<Value> SelectFields(const Value& measurements, std::string_view names) {
  const std::vector<std::string> wanted = Split(names, ",");
  Object selected;
  for (const std::string& name : wanted) {
    const Value& value = measurements[AsciiLower(name)];
    if (!value.IsNull()) selected[name] = value;
  }

  // Counts the names asked for, not those found: two names with one value still give a table, and
  // with none an empty one.
  if (wanted.size() > 1) return selected;
  if (selected.empty()) return std::nullopt;
  return selected.begin()->second;
}

}  // namespace velmor::devices
