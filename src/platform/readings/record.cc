#include "platform/readings/record.h"

#include "base/uuid.h"

namespace velmor::readings {

std::string ConvertTimestamp(const Time& time) { return FormatRfc3339Nano(time.Utc()); }

Status Datareadings::SetData(const Value& value) { return SetData(TRY(DataTypeOf(value)), value); }

Status Datareadings::SetData(DataType type, const Value& value) {
  data = TRY(ConvertData(type, value));
  data_type = type;
  return {};
}

Datareadings NewDatareadings(Origin origin) {
  return {
      .origin = std::move(origin), .timestamp = ConvertTimestamp(Time::Now()), .data_id = NewId()};
}

}  // namespace velmor::readings
