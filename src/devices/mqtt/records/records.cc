/*
 * Reads the members that matter out of the loosely typed records of clients. Members that a
 * subscription cannot do without fail by name when missing, while the others fall back to a
 * default. The tables run the same parsers to check a record before it is stored.
 */
#include "devices/mqtt/records/records.h"

#include <algorithm>

#include "value/convert.h"

namespace velmor::mqtt_manager {
namespace {

constexpr int64_t kMaxQos = 2;
// The longest time in milliseconds that a Duration can hold; more would overflow in the
// multiplication below.
constexpr int64_t kMaxMilliseconds = Duration::max() / 1ms;

// Refuses only null or absent members, so an empty text passes: a virtual device may have the name
// "".
Result<Value> Present(const Value& record, std::string_view key) {
  if (record[key].IsNull()) return Errorf("no {}", key);
  return record[key];
}

Result<std::string> NonEmptyText(const Value& record, std::string_view key) {
  // The check follows the conversion, so the number 7 passes as the text "7".
  std::string text = val::String(record[key]);
  if (text.empty()) return Errorf("no {}", key);
  return text;
}

}  // namespace

Result<Broker> ParseBroker(const Value& record) {
  Broker broker;
  broker.url = TRY(NonEmptyText(record, "URL"));
  broker.port = val::Int64(TRY(Present(record, "Port")));
  broker.username = val::String(record["Username"]);
  broker.password = val::String(record["Password"]);
  broker.certificate_id = val::String(record["CertificateId"]);
  return broker;
}

Result<Topic> ParseTopic(const Value& record) {
  Topic topic;
  topic.filter = TRY(NonEmptyText(record, "Topic"));
  topic.broker_id = TRY(NonEmptyText(record, "BrokerId"));
  topic.client_id = val::String(record["ClientId"]);
  topic.clean_session = val::Bool(record["CleanSession"]);

  const int64_t qos = val::Int64(record["QOS"]);
  // A value out of range is not refused: 3 gives 0, while "2" gives 2.
  topic.qos = qos >= 0 && qos <= kMaxQos ? static_cast<int>(qos) : 0;
  // A negative timeout becomes 0, which means no limit, and one that is too long becomes the
  // longest possible.
  topic.timeout = 1ms * std::clamp<int64_t>(val::Int64(record["Timeout"]), 0, kMaxMilliseconds);
  return topic;
}

Result<devices::Binding> ParseVirtualDevice(const Value& record) {
  devices::Binding binding;
  binding.id = TRY(NonEmptyText(record, "Id"));
  // A record that does not mention "Enable" is enabled.
  binding.enabled = record["Enable"].IsNull() || val::Bool(record["Enable"]);
  binding.name = val::String(TRY(Present(record, "Name")));
  binding.area_id = TRY(NonEmptyText(record, "AreaId"));
  binding.layer_id = TRY(NonEmptyText(record, "LayerId"));
  binding.kind_id = TRY(NonEmptyText(record, "KindId"));

  binding.device_id = val::String(record["PhysicalDeviceId"]);
  if (binding.device_id.empty()) return Error("no PhysicalDeviceID");  // Not spelt as the key is.
  return binding;
}

// Writes the keys that ParseVirtualDevice() reads, and no others: further members of a client's
// record are not carried through a binding.
Value VirtualDeviceRecord(const devices::Binding& binding) {
  return Object{{"Id", binding.id},
                {"Enable", binding.enabled},
                {"Name", binding.name},
                {"AreaId", binding.area_id},
                {"LayerId", binding.layer_id},
                {"KindId", binding.kind_id},
                {"PhysicalDeviceId", binding.device_id}};
}

readings::Origin OriginOf(const devices::Binding& binding) {
  return {.area_id = binding.area_id,
          .layer_id = binding.layer_id,
          .kind_id = binding.kind_id,
          .virtual_device_id = binding.id,
          .physical_device_id = binding.device_id};
}

}  // namespace velmor::mqtt_manager
