/*
 * Builds the data point objects of kinds and finds a kind by a linear, case-sensitive search for
 * its id.
 */
#include "devices/common/data_kind.h"

#include <algorithm>

namespace velmor::devices {

Value DataPoint(std::string_view name, std::string_view type) {
  return Object{{"Name", name}, {"Type", type}};
}

Value DataPoint(std::string_view name, std::string_view type,
                const TextList& supported_event_types) {
  return Object{{"Name", name}, {"SupportedEventTypes", supported_event_types}, {"Type", type}};
}

Result<DataKind> FindDataKind(std::span<const DataKind> kinds, std::string_view id) {
  const auto found = std::ranges::find(kinds, id, &DataKind::id);
  if (found == kinds.end()) return kErrDataKindNotFound;
  // Copies the kind, so the result stays valid after a temporary list behind the span is gone.
  return *found;
}

}  // namespace velmor::devices
