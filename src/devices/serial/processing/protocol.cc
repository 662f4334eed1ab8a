/*
 * Looks up each required field, then chooses the result by how many were found and how many were
 * named.
 */
#include "devices/serial/processing/protocol.h"

#include <map>

namespace velmor::serial {

std::optional<Value> PickByFields(const std::optional<Value>& values, const DataPackageSpec& spec) {
  if (!values || !values->IsObject()) return values;

  const std::map<std::string, std::string> fields = spec.RequiredFields();
  Object kept;
  for (const auto& [field, new_name] : fields) {
    if (const Value* value = values->Find(field)) kept[new_name] = *value;
  }

  if (kept.size() > 1) return kept;
  if (fields.size() != 1) return values;
  // Just one field was named here, so `kept` has one entry or none.
  if (kept.empty()) return std::nullopt;
  return kept.begin()->second;
}

}  // namespace velmor::serial
