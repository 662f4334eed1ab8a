// A data kind says what a reading measures. Every device manager serves its own at "/datakinds";
// bindings and readings name them by their id.

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/record.h"
#include "value/value.h"

namespace velmor::devices {

inline constexpr ErrorKind kErrDataKindNotFound{"datakind not found"};

struct TranslatedName {
  std::string language;
  std::string value;

  static constexpr auto kFields =
      Fields(Field("Lang", &TranslatedName::language), Field("Value", &TranslatedName::value));
};

// A kind that comes from a file is served as it was read, so a name list or a data point that the
// file lacks is null.
struct DataKind {
  std::string id;
  std::string name;
  std::optional<std::vector<TranslatedName>> display_name;
  std::string device_type;
  std::string category;
  Value data_point;  // As a rule what DataPoint() makes.
  // The family of device events that the kind stands for, where a manager matches events to
  // bindings by it.
  std::optional<int64_t> event_type;

  static constexpr auto kFields = Fields(
      Field("Id", &DataKind::id), Field("Name", &DataKind::name),
      Field("DisplayName", &DataKind::display_name), Field("DeviceType", &DataKind::device_type),
      Field("Category", &DataKind::category), Field("DataPoint", &DataKind::data_point),
      Field("EventType", &DataKind::event_type).OmitEmpty());
};

// Names the value of a kind's readings and its type, such as "double".
Value DataPoint(std::string_view name, std::string_view type);

// The same with "SupportedEventTypes", the names of the device events that a binding of the kind
// accepts.
Value DataPoint(std::string_view name, std::string_view type,
                const TextList& supported_event_types);

// The first of `kinds` with exactly that id. Fails with kErrDataKindNotFound.
Result<DataKind> FindDataKind(std::span<const DataKind> kinds, std::string_view id);

}  // namespace velmor::devices
