/*
 * Plays the reports of a receiver into a plugged-in dongle and checks what the dongle raises. A
 * test raises a handler method, then takes the recorded events as short texts and compares the
 * whole list, so an extra or misplaced event fails it. Calls to the module are recorded too, and a
 * test can hold them up with a context to see how joins fare while a bind is under way.
 */
#include <atomic>

#include "devices/serial/zigbee/component_testing.h"
#include "support/expect.h"

namespace velmor::zigbee {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

constexpr DeviceId kStranger{9};

struct Summary {
  std::string operator()(const serial::DeviceInfoData& info) const { return "model " + info.model; }
  std::string operator()(const serial::ZigbeeData& value) const {
    // Only the cluster is in hexadecimal: endpoint 2, cluster 0x402, attribute 4 and data "a" give
    // "2/402/4=a".
    return fmt::format("{}/{:X}/{}={}", value.endpoint, value.cluster_id, value.attribute_id,
                       value.data);
  }
  std::string operator()(const serial::ZigbeeDataSet& set) const {
    return fmt::format("set of {}", set.items.size());
  }
  std::string operator()(const serial::DeviceAliveData& alive) const {
    if (!alive.become) return "alive";
    return alive.become == serial::OnlineStatus::kOnline ? "online" : "offline";
  }
  std::string operator()(const auto& other) const { return std::string(other.kType); }
};

class DongleEventsTest : public ZigbeeFixture {
 protected:
  std::vector<std::string> TakeEvents(DeviceId node) {
    std::vector<std::string> summaries;
    for (const serial::Event& event : events_.Take()) {
      EXPECT_EQ(event.From(), node.String());
      summaries.push_back(std::visit(Summary(), event.payload));
    }
    return summaries;
  }

  void PlugQuietly() {
    Plug();
    events_.Take();
  }

  std::vector<std::string> Report(DeviceId node, ClusterId cluster) {
    // Attribute 5 is the model identifier when the cluster is the basic one, where attribute 4 is
    // dropped; hence "model b" there, but two values or a set of two elsewhere.
    Raise(&EventHandler::OnReceiveReport,
          StatusReport{node, 2, cluster, {{4, kTypeUint8, "a"}, {5, kTypeUint8, "b"}}});
    return TakeEvents(node);
  }
};

TEST_F(DongleEventsTest, RaisesTheReportsOfJoinedDevicesByCluster) {
  PlugQuietly();
  EXPECT_THAT(Report(kNode, kClusterTemperature), ElementsAre("2/402/4=a", "2/402/5=b", "alive"));
  EXPECT_THAT(Report(kNode, kClusterBasic), ElementsAre("model b", "alive"));
  EXPECT_THAT(Report(kNode, kClusterImu), ElementsAre("set of 2", "alive"));
  EXPECT_THAT(Report(kStranger, kClusterTemperature), IsEmpty());

  // A device outside the network is not kept alive: each would be stored for good.
  Raise(&EventHandler::OnReceiveUplinkData, ZoneStatusUplink(kNode, 1, 0x6261));
  // The number comes out low byte first: 0x61 is "a" and 0x62 is "b".
  EXPECT_THAT(TakeEvents(kNode), ElementsAre("1/500/2=ab", "alive"));
  Raise(&EventHandler::OnReceiveUplinkData, ZoneStatusUplink(kStranger, 1, 0x6261));
  EXPECT_THAT(TakeEvents(kStranger), ElementsAre("1/500/2=ab"));
}

TEST_F(DongleEventsTest, AnObserverHearsOnlyTheTypesThatItWants) {
  serial::EventRecorder choosy(serial::DeviceAliveData::kType);
  PlugQuietly();
  dongle_->Register(choosy);
  dongle_->Register(choosy);
  Report(kNode, kClusterTemperature);
  dongle_->Deregister(choosy);
  Report(kNode, kClusterTemperature);
  EXPECT_EQ(choosy.Take().size(), 2U);
}

TEST_F(DongleEventsTest, ADeviceJoinsOnceAndIsBoundWithoutHoldingUpTheEvents) {
  PlugQuietly();
  const CancelableContext answered = Context().WithCancel();
  module_.on_call = [answered](const std::string&) -> Status {
    answered.Wait();
    return {};
  };

  // Joining again while the first bind is under way binds again; a join whose device still waits
  // for its bind adds none.
  Raise(&EventHandler::DeviceJoined, kStranger);
  // The first bind must have left the queue before the next join, or QueueBind() would find the id
  // still waiting and one call would be made instead of two.
  ASSERT_TRUE(Eventually([this] { return module_.CountCalls() == 1; }));
  Raise(&EventHandler::DeviceJoined, kStranger);
  EXPECT_EQ(dongle_->GetJoinedDevices().size(), 2U);
  Raise(&EventHandler::DeviceLeft, kStranger);
  Raise(&EventHandler::DeviceLeft, kStranger);
  answered.Cancel();

  // The second leave finds no device and raises nothing.
  EXPECT_THAT(TakeEvents(kStranger), ElementsAre("online", "online", "offline"));
  // Must come before Stop(), because BindQueued() gives up what is still queued once its context
  // is done.
  ASSERT_TRUE(Eventually([this] { return module_.CountCalls() == 2; }));
  dongle_->Stop();
  EXPECT_THAT(module_.TakeCalls(), ElementsAre("BindDevice 9", "BindDevice 9"));
}

// A receiver that reports endless joins of new devices, while binding takes its time.
TEST_F(DongleEventsTest, KeepsTheDevicesOfTheLargestNetworkAndBindsOneAtATime) {
  PlugQuietly();
  const CancelableContext answered = Context().WithCancel();
  std::atomic<int> binding = 0;
  std::atomic<int> most_binding = 0;
  module_.on_call = [&](const std::string&) -> Status {
    const int now = ++binding;
    // Raises the maximum without a lock: a failed exchange reloads `most`, and the loop ends once
    // the value is stored or the maximum is as high already.
    for (int most = most_binding; now > most && !most_binding.compare_exchange_weak(most, now);) {
    }
    answered.Wait();
    --binding;
    return {};
  };

  for (uint64_t node = 100; node < 400; ++node) Raise(&EventHandler::DeviceJoined, DeviceId{node});
  // The device found at the start takes one of the 256 places, so 255 of the 300 joins are let in.
  EXPECT_EQ(dongle_->GetJoinedDevices().size(), kMaxNetworkDevices);
  EXPECT_EQ(events_.Take().size(), kMaxNetworkDevices - 1);  // Each an online event.
  EXPECT_TRUE(log_.Has("WARN Zigbee Receiver - The network holds 256 devices"));
  ASSERT_TRUE(Eventually([&] { return binding > 0; }));
  EXPECT_EQ(most_binding, 1);

  answered.Cancel();
  dongle_->Stop();
  EXPECT_LE(module_.CountCalls(), kMaxNetworkDevices + 1);
}

TEST_F(DongleEventsTest, AnotherPanIsANewNetworkWithoutDevices) {
  PlugQuietly();
  module_.network.pan_id = 1;
  module_.network.permit_join = true;
  ASSERT_OK(dongle_->RefreshNetworkStatus({}));
  // The receiver reports permit_join as true, yet the expected state names only the PAN and the
  // channel and leaves the rest at their defaults.
  EXPECT_EQ(dongle_->GetNetwork(), (NetworkState{.pan_id = 1, .channel = 11}));
  EXPECT_THAT(dongle_->GetJoinedDevices(), IsEmpty());
}

}  // namespace
}  // namespace velmor::zigbee
