#include "devices/mqtt/subscriptions/subscription.h"

#include <map>

#include "base/text.h"
#include "devices/mqtt/records/data_kinds.h"
#include "platform/log/log.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

Result<devices::Binding> DecodeDevice(std::string_view stored) {
  return ParseVirtualDevice(TRY(json::Parse(stored)));
}

class Loader {
 public:
  Result<std::vector<Subscription>> Load(const Tables& tables) && {
    const auto devices = TRY(tables.virtual_devices.Open(), "failed to open virtuals");
    brokers_ = TRY(tables.brokers.Open(), "failed to open brokers");
    topics_ = TRY(tables.topics.Open(), "failed to open topics");

    std::map<Outcome, int> counts;
    for (const storage::ListItem& item : TRY(devices->List(), "failed to list")) {
      const Result<Outcome> outcome = AddDevice(item.body);
      if (!outcome) log::Error("{}", outcome.error());
      ++counts[outcome.value_or(kFailed)];
    }
    log::Info("loaded MQTT virtual devices: succeeded {}, disabled {}, failed {}",
              counts[kSucceeded], counts[kDisabled], counts[kFailed]);
    return std::move(subscriptions_);
  }

 private:
  enum Outcome { kSucceeded, kDisabled, kFailed };

  // The binding of a webhook endpoint fails here too, as it names no topic. It works all the same.
  Result<Outcome> AddDevice(std::string_view stored) {
    const devices::Binding device = TRY(DecodeDevice(stored));
    if (!device.enabled) return kDisabled;

    const Result<devices::DataKind> kind = devices::FindDataKind(DataKinds(), device.kind_id);
    if (!kind) {
      log::Warn("there is no KindID: {}, skipped layer: {}", Quote(device.kind_id),
                Quote(device.layer_id));
      return kFailed;
    }
    const readings::DataType data_type = TRY(DataTypeOfKind(*kind));

    if (!positions_.contains(device.device_id)) {
      subscriptions_.push_back(TRY(ReadSubscription(device.device_id), "loadAll"));
      positions_[device.device_id] = subscriptions_.size() - 1;
    }
    subscriptions_[positions_[device.device_id]].feeds.push_back({device, data_type});
    return kSucceeded;
  }

  Result<Subscription> ReadSubscription(std::string_view topic_id) const {
    Subscription subscription;
    const Value topic = TRY(ReadObject(*topics_, topic_id), "failed to read Topics");
    subscription.topic = TRY(ParseTopic(topic), "failed to parse topic");

    const Value broker =
        TRY(ReadObject(*brokers_, subscription.topic.broker_id), "failed to read Brokers");
    subscription.broker = TRY(ParseBroker(broker), "failed to parse broker");
    return subscription;
  }

  std::unique_ptr<storage::Storage> brokers_;
  std::unique_ptr<storage::Storage> topics_;
  std::vector<Subscription> subscriptions_;
  std::map<std::string, size_t> positions_;  // In `subscriptions_`, by topic identifier.
};

}  // namespace

Result<std::vector<Subscription>> LoadSubscriptions(const Tables& tables) {
  Result<std::vector<Subscription>> loaded = Loader().Load(tables);
  if (!loaded) log::Error("loadAll: {}", loaded.error());
  return loaded;
}

}  // namespace velmor::mqtt_manager
