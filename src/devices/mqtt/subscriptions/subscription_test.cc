#include "devices/mqtt/subscriptions/subscription.h"

#include <gtest/gtest.h>

#include "devices/mqtt/records/tables_testing.h"
#include "devices/mqtt/subscriptions/reading_queue.h"
#include "support/expect.h"
#include "value/json.h"

namespace velmor::mqtt_manager {
namespace {

class SubscriptionTest : public testing::Test, public TestTables {
 protected:
  void Bind(const std::string& id, std::string topic, std::string kind = kStringKindId,
            bool enabled = true) {
    const devices::Binding binding{id, std::move(topic), std::move(kind), enabled, "area", "layer"};
    Plant(tables.virtual_devices, id, MUST(json::Encode(VirtualDeviceRecord(binding))));
  }
};

TEST_F(SubscriptionTest, GroupsDevicesByTopicAndLeavesOutThoseThatCannotBeUsed) {
  Plant(tables.brokers, "broker", R"({"URL":"host","Port":1883})");
  Plant(tables.brokers, "portless", R"({"URL":"host"})");
  Plant(tables.topics, "one", R"({"Topic":"1","BrokerId":"broker"})");
  Plant(tables.topics, "two", R"({"Topic":"2","BrokerId":"broker"})");
  Plant(tables.topics, "orphan", R"({"Topic":"3","BrokerId":"gone"})");
  Plant(tables.topics, "faulty", R"({"Topic":"4","BrokerId":"portless"})");
  Bind("a", "one");
  Bind("b", "two");
  Bind("c", "one");
  Bind("d", "one", kStringKindId, false);
  Bind("e", "one", "strange");
  Bind("f", "ep-1");
  Bind("g", "orphan");
  Bind("h", "faulty");
  Plant(tables.virtual_devices, "i", "{");

  const std::vector<Subscription> loaded = MUST(LoadSubscriptions(tables));

  ASSERT_EQ(loaded.size(), 2);
  ASSERT_EQ(loaded[0].feeds.size(), 2);
  EXPECT_EQ(loaded[0].feeds[1].device.id, "c");
  EXPECT_EQ(loaded[1].topic.filter, "2");
  for (const std::string_view line : {
           "INFO loaded MQTT virtual devices: succeeded 3, disabled 1, failed 5",
           R"(WARN there is no KindID: "strange", skipped layer: "layer")",
           "ERROR loadAll: failed to read Topics: ",
           "ERROR loadAll: failed to read Brokers: ",
           "ERROR loadAll: failed to parse broker: no Port",
       }) {
    EXPECT_TRUE(log.Has(line)) << line;
  }
}

TEST_F(SubscriptionTest, AStoreThatCannotBeOpenedEndsTheLoad) {
  tables.brokers = {"Broker", "nonsense"};
  EXPECT_FALSE(LoadSubscriptions(tables));
  EXPECT_TRUE(log.Has("ERROR loadAll: failed to open brokers: invalid dsn"));
}

TEST(PreviewTest, KeepsTheCharacterThatStraddlesTheLimit) {
  const std::string start(30, 'x');
  EXPECT_EQ(Preview(start + "\t温度"), start + ".温");
}

}  // namespace
}  // namespace velmor::mqtt_manager
