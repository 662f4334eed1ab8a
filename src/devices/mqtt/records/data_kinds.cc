/*
 * Builds the fixed list of data kinds once and hands out references to it. Each entry joins an
 * identifier and names with the device type and data point of its source, and the type written
 * into the data point is the one that DataTypeOfKind() later reads back.
 */
#include "devices/mqtt/records/data_kinds.h"

#include "value/convert.h"

namespace velmor::mqtt_manager {
namespace {

using devices::DataKind;

struct Source {
  std::string_view device_type;
  std::string_view data_point;
};

constexpr Source kTopic{"MQTT", "Payload"};
constexpr Source kWebhook{"Webhook", "Webhook Event"};

DataKind Kind(std::string id, const std::string& name, const Source& source, std::string_view type,
              const std::string& japanese_name = {}) {
  std::vector<devices::TranslatedName> names{{"Default", name}};
  // Without a Japanese name the kind has just its "Default" one, as "MQTT JSON" does.
  if (!japanese_name.empty()) names.push_back({"ja", japanese_name});
  return {.id = std::move(id),
          .name = name,
          .display_name = std::move(names),
          .device_type = std::string(source.device_type),
          .category = "General",
          .data_point = devices::DataPoint(source.data_point, type)};
}

}  // namespace

const std::vector<DataKind>& DataKinds() {
  // Built by the first call, which the language makes safe between threads, and kept until the
  // program ends, so references to its entries stay valid.
  static const std::vector<DataKind> kKinds{
      Kind("abda53f7-b900-49db-94f7-a869db2906dd", "MQTT String", kTopic, "string", "MQTT 文字列"),
      Kind("e4360d6d-c860-457b-a0c6-ad89acd8c1bb", "MQTT JSON", kTopic, "json"),
      Kind("63674fc2-f05d-48a3-9cf1-4b0c57272736", "Webhook Int", kWebhook, "int"),
      Kind("62fb7440-3859-466a-8fbc-699f7969e002", "Webhook Double", kWebhook, "double"),
      Kind("acf1c008-5665-4250-aaf0-b0467e0f44cd", "Webhook String", kWebhook, "string"),
      Kind("536efa24-5302-432f-8055-1e5e7ba8255b", "Webhook JSON", kWebhook, "json"),
  };
  return kKinds;
}

Result<readings::DataType> DataTypeOfKind(const DataKind& kind) {
  // Looks at nothing but the data point's "Type", so a kind made with "json" gives whatever
  // ExactDataType() makes of "json".
  return readings::ExactDataType(val::String(kind.data_point["Type"]));
}

}  // namespace velmor::mqtt_manager
