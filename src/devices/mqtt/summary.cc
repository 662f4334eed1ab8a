#include "devices/mqtt/summary.h"

#include <map>

#include "value/convert.h"

namespace velmor::mqtt_manager {
namespace {

struct Source {
  std::string id;
  std::string name;
  std::string_view device_type;
};

using Records = std::vector<std::pair<std::string, Value>>;

// A failure to list is blamed on `name`, and one to decode on `decode_name`.
Result<Records> ListRecords(const Collection& table, std::string_view name,
                            std::string_view decode_name) {
  const auto store = TRY(table.Open(), "GetSummaryDevices/{}: failed to open", name);

  Records records;
  for (const auto& item : TRY(store->List(), "GetSummaryDevices/{}: failed to list", name)) {
    Value record =
        TRY(ParseObject(item.body), "GetSummaryDevices/{}: failed to unmarshal", decode_name);
    records.emplace_back(item.id, std::move(record));
  }
  return records;
}

std::string TextOrEmpty(const Value& value) { return value.IsText() ? *value.IfText() : ""; }

// A topic is named by its filter, after its broker's name if that has one.
Result<std::vector<Source>> ListTopics(const Tables& tables) {
  std::map<std::string, std::string> prefixes;
  for (const auto& [id, broker] : TRY(ListRecords(tables.brokers, "Broker", "Topic"))) {
    if (!broker["Name"].IsNull()) prefixes[id] = val::String(broker["Name"]) + " ";
  }

  std::vector<Source> sources;
  for (const auto& [id, topic] : TRY(ListRecords(tables.topics, "Topics", "Topics"))) {
    const std::string& prefix = prefixes[TextOrEmpty(topic["BrokerId"])];
    sources.push_back({id, prefix + TextOrEmpty(topic["Topic"]), "MQTT"});
  }
  return sources;
}

}  // namespace

Result<Value> SummarizeDevices(const Tables& tables, const EndpointStore& endpoints) {
  std::vector<Source> sources = TRY(ListTopics(tables));
  for (const Endpoint& endpoint : endpoints.GetAll().value_or(std::vector<Endpoint>())) {
    sources.push_back({endpoint.id, endpoint.name, "Webhook"});
  }

  std::map<std::string, List> layouts;
  for (const auto& [id, binding] : TRY(ListRecords(tables.virtual_devices, "Virtual", "Virtual"))) {
    layouts[TextOrEmpty(binding["PhysicalDeviceId"])].emplace_back(Object{
        {"AreaId", binding["AreaId"]}, {"LayerId", binding["LayerId"]}, {"VirtualDeviceId", id}});
  }

  List summary;
  for (const Source& source : sources) {
    summary.emplace_back(Object{{"DeviceType", source.device_type},
                                {"Id", source.id},
                                {"Layouts", layouts[source.id]},
                                {"Name", source.name}});
  }
  return Value(std::move(summary));
}

}  // namespace velmor::mqtt_manager
