#include "services/control/readings/record.h"

#include <cmath>

#include "base/numbers.h"
#include "base/text.h"

namespace velmor::control {
namespace {

template <typename Number>
Result<Value> NumberValue(const Result<Number>& number, const std::string& text,
                          std::string_view failure) {
  if (!number) return Errorf("SensorDatabase: {}{} data:{}", failure, number.error(), text);

  if constexpr (std::floating_point<Number>) {
    return std::isfinite(*number) ? Value(static_cast<double>(*number)) : Value(text);
  } else {
    return Value(*number);
  }
}

Result<Value> TypedValue(std::string_view type, std::string text) {
  if (type == "int") return NumberValue(ParseInt(text), text, "ParseInt failed");
  if (type == "double") return NumberValue(ParseFloat(text), text, "Parse Double failed:");
  if (type == "float") return NumberValue(ParseFloat32(text), text, "Parse Float failed:");
  return Value(std::move(text));
}

}  // namespace

Result<Record> Record::From(readings::Row row) {
  Value data = TRY(TypedValue(row.data_type, std::move(row.data)));
  const Time time =
      TRY(ParseRfc3339(row.timestamp), "convert string {} to time", Quote(row.timestamp));
  return Record{.time = time,
                .timestamp = FormatRfc3339FixedNano(time),
                .data_id = std::move(row.data_id),
                .data_type = std::move(row.data_type),
                .data = std::move(data),
                .area_id = std::move(row.area_id),
                .layer_id = std::move(row.layer_id),
                .kind_id = std::move(row.kind_id),
                .virtual_device_id = std::move(row.virtual_device_id),
                .device_id = std::move(row.physical_device_id)};
}

}  // namespace velmor::control
