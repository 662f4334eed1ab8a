#include "automation/triggers/reading_check.h"

#include "base/text.h"
#include "value/lookup.h"

namespace velmor::triggers {
namespace {

Result<std::string_view> Text(const Value& record, std::string_view key) {
  const std::string* text = record[key].IfText();
  if (text == nullptr) return Errorf("invalid DR '{}'", key);
  return *text;
}

Result<std::string> Identifier(const Value& record, std::string_view key,
                               std::string_view name_in_message = {}) {
  const std::string* text = record[key].IfText();
  if (text != nullptr && !text->empty()) return *text;
  return Errorf("invalid DR '{}'", name_in_message.empty() ? key : name_in_message);
}

}  // namespace

Result<readings::Reading> CheckReading(const Value& record) {
  readings::Reading reading;
  readings::Origin& origin = reading.origin;
  origin.area_id = TRY(Identifier(record, "AreaId"));
  origin.layer_id = TRY(Identifier(record, "LayerId"));
  origin.kind_id = TRY(Identifier(record, "KindId"));

  const std::optional<Time> timestamp = val::GetRawJsonDate(record, "Timestamp");
  // A row that no reader could parse would be as good as lost.
  if (!timestamp || !readings::IsStorableTime(*timestamp)) return Error("invalid DR 'Timestamp");
  reading.timestamp = *timestamp;

  origin.virtual_device_id = TRY(Identifier(record, "VirtualDeviceId"));
  origin.physical_device_id = TRY(Identifier(record, "PhysicalDeviceId", "PhysicalDeviceID"));
  reading.data_id = TRY(Identifier(record, "DataId"));

  const std::string_view type = TRY(Text(record, "DataType"));
  const std::string_view data = TRY(Text(record, "Data"));
  reading.data_type = TRY(readings::ExactDataType(type));
  // Its whole numbers are kept as they came; the value that conditions see has them as doubles.
  if (reading.data_type == readings::DataType::kJson) {
    reading.stored_data = TRY(readings::StoredForm(data, reading.data_type));
  }
  // NaN and the infinities are taken too: the store, and every reply in JSON, has them as the
  // texts "NaN", "+Inf" and "-Inf".
  reading.data = TRY(readings::DataFromString(data, reading.data_type));
  return reading;
}

}  // namespace velmor::triggers
