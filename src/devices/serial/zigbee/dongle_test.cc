/*
 * Drives a dongle through its life, from start-up and polling to joining, resets, removals and
 * commands, and checks the calls that reach its module as well as the state it keeps. Time moves
 * only when a test advances the clock. A request that sleeps therefore runs in `requests_`, while
 * the test body waits until the expected number of timers is asleep and then moves time on;
 * advancing earlier could miss a timer that has yet to start.
 */
#include "base/task.h"
#include "devices/serial/zigbee/component_testing.h"
#include "support/expect.h"

namespace velmor::zigbee {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;

class DongleTest : public ZigbeeFixture {
 protected:
  // Lets time pass, and waits until that many timers are asleep again.
  void Pass(Duration duration, size_t timers = 1) {
    clock_.Advance(duration);
    // By default this is the timer of the poll, which sleeps again only after its round, so the
    // calls of that round are recorded by then.
    EXPECT_TRUE(clock_.AwaitSleepers(timers));
  }

  // The dongle as it is after its first poll, when it knows that its network exists.
  void PlugAndPoll() {
    Plug();
    Pass(10s);
    module_.TakeCalls();
  }

  // Throws when no network is known, so tests that expect none compare GetNetwork() with nullopt
  // instead.
  NetworkState State() const { return dongle_->GetNetwork().value(); }

  TaskGroup requests_;
};

TEST_F(DongleTest, StartsUpAndThenFollowsTheReceiver) {
  module_.version = {0, 10, 5, 1};
  module_.descriptions = {{kNode, "lumi.plug"}};
  EXPECT_THAT(Plug(), ElementsAre("GetVersion", "GetNetwork", "GetWhitelistEntries",
                                  "AddWhitelistEntry 115F/0000/FF01", "GetNetworkDeviceCount",
                                  "GetDeviceDescriptions", "FetchDevices"));
  EXPECT_EQ(dongle_->GetVersion(), module_.version);
  // Does not yet say that the network is created; the poll after 10 seconds does. Tests that must
  // not see a CreateNetwork call start with PlugAndPoll() for that reason.
  EXPECT_EQ(State(), (NetworkState{.pan_id = 0x1A2B, .channel = 11}));

  const std::vector<serial::Event> events = events_.Take();
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(std::get<serial::TrackerControl>(events[0].payload).track_lumi, true);
  EXPECT_EQ(std::get<serial::DeviceInfoData>(events[1].payload).model, "lumi.plug");
  EXPECT_EQ(events[1].device_id, kCoordinator.String());
  EXPECT_EQ(events[1].From(), kNode.String());

  // Neither entry has functions. DeviceInfoReceived() replaces those of a device it knows, so an
  // empty list clears them.
  module_.devices = {{.device_id = kNode}, {.device_id = {8}}};
  Pass(10s);
  EXPECT_THAT(module_.TakeCalls(), ElementsAre("GetNetwork", "FetchDevices"));
  EXPECT_TRUE(State().network_created);
  ASSERT_EQ(dongle_->GetJoinedDevices().size(), 2U);
  EXPECT_THAT(dongle_->GetJoinedDevices()[0]->GetFunctions(), IsEmpty());
}

TEST_F(DongleTest, AsksLessOfAnOldReceiverThatIsAlreadySetUp) {
  module_.version = {0, 10, 5, 0};
  module_.whitelist = {{0x115F, 0, 0xFF01}};
  module_.devices.clear();
  EXPECT_THAT(Plug(), ElementsAre("GetVersion", "GetNetwork", "GetWhitelistEntries",
                                  "GetNetworkDeviceCount", "FetchDevices"));
  EXPECT_EQ(std::get<serial::TrackerControl>(events_.Take().at(0).payload).track_lumi, false);
}

TEST_F(DongleTest, KeepsASilentReceiver) {
  Fail("", kErrRequestTimeout);
  Plug();
  EXPECT_TRUE(log_.Has("WARN Zigbee Receiver - Failed to get firmware version: request timeout"));
  EXPECT_THAT(events_.Take(), IsEmpty());
  // Without a network both requests end before the module is called: reading the devices fails,
  // while clearing has nothing to do and succeeds.
  EXPECT_TRUE(dongle_->FetchDevices({}).Is(kErrNoNetwork));
  EXPECT_OK(dongle_->ClearNetwork());
  EXPECT_THAT(module_.TakeCalls(), IsEmpty());
}

TEST_F(DongleTest, WaitsForTheNetworkThatItCreatesBeforeOpeningIt) {
  module_.network.network_created = false;
  Plug();
  ASSERT_OK(requests_.Spawn(
      [this](const Context& context) { return dongle_->EnableDeviceJoining(context, 254); }));
  // The poll and the request are asleep now, so the first GetNetwork has already seen no network.
  // Setting the flag sooner could save the request its second look and change the list below.
  ASSERT_TRUE(clock_.AwaitSleepers(2));

  module_.network.network_created = true;
  Pass(1s);
  EXPECT_OK(requests_.Wait());
  EXPECT_THAT(module_.TakeCalls(),
              ElementsAre("CreateNetwork", "GetNetwork", "GetNetwork", "EnableJoining 254"));
  EXPECT_TRUE(State().permit_join);
}

TEST_F(DongleTest, ClosesJoiningOnceAtTheLatestEndThatWasAskedFor) {
  PlugAndPoll();
  for (const int seconds : {0, 255, -5}) {
    EXPECT_TRUE(dongle_->EnableDeviceJoining({}, seconds).Is(kErrInvalidDuration));
  }
  ASSERT_OK(dongle_->EnableDeviceJoining({}, 6));
  ASSERT_OK(dongle_->DisableDeviceJoiningAfter(6));
  ASSERT_OK(dongle_->DisableDeviceJoiningAfter(2));
  // An unknown device is otherwise removed with success, so this shows that open joining is
  // checked before the device is looked up.
  EXPECT_TRUE(dongle_->RemoveDevice({}, "unknown").Is(kErrRemoveNotAllowed));
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  Pass(2s);
  ASSERT_TRUE(Eventually([this] { return !State().permit_join; }));

  ASSERT_OK(dongle_->DisableDeviceJoiningAfter(1));
  ASSERT_OK(dongle_->DisableDeviceJoining({}));
  // Now 7 seconds after joining was opened, past the replaced ends at 6 and at 3 seconds, neither
  // of which may add a call. The next poll is due at 10, so it adds none either.
  Pass(5s);
  dongle_->Stop();
  EXPECT_THAT(module_.TakeCalls(),
              ElementsAre("EnableJoining 6", "EnableJoining 0", "EnableJoining 0"));
}

TEST_F(DongleTest, RestartsItsPortAfterAReset) {
  PlugAndPoll();
  ASSERT_OK(requests_.Spawn([this](const Context&) { return dongle_->ClearNetwork(); }));
  ASSERT_TRUE(clock_.AwaitSleepers(2));
  EXPECT_FALSE(core_.IsRunning());
  EXPECT_EQ(dongle_->GetNetwork(), std::nullopt);

  // The caller gives up during the pause of 3 seconds, and the port must be reopened all the same.
  requests_.Cancel();
  Pass(3s);
  EXPECT_OK(requests_.Wait());
  EXPECT_TRUE(core_.IsRunning());
}

TEST_F(DongleTest, LeavesItsPortClosedWhenStoppedDuringARestart) {
  PlugAndPoll();
  ASSERT_OK(requests_.Spawn([this](const Context&) { return dongle_->ClearNetwork(); }));
  ASSERT_TRUE(clock_.AwaitSleepers(2));

  component_.Remove("ttyUSB0");
  // The clock has not moved, so it is the removal that ends the pause and not its 3 seconds. The
  // reset itself had succeeded, hence no error.
  EXPECT_OK(requests_.Wait());
  EXPECT_FALSE(core_.IsRunning());
}

TEST_F(DongleTest, StaysResettingAfterATimeOutUntilToldOrAMinuteHasPassed) {
  PlugAndPoll();
  Fail("Reset", Error("Command failed"));
  EXPECT_EQ(ErrorText(dongle_->ClearNetwork()), "Command failed");
  EXPECT_FALSE(State().resetting);

  Fail("Reset", kErrRequestTimeout);
  EXPECT_OK(dongle_->ClearNetwork());
  Pass(50s);
  EXPECT_TRUE(dongle_->EnableDeviceJoining({}, 60).Is(kErrRunningNetworkReset));
  // Completes the minute, 50 and 10 seconds, after which the dongle stops waiting for word of the
  // reset.
  Pass(10s);
  EXPECT_FALSE(State().resetting);

  EXPECT_OK(dongle_->ClearNetwork());
  Raise(&EventHandler::OnNetworkDisband, false);
  EXPECT_FALSE(State().resetting);
  Raise(&EventHandler::OnNetworkDisband, true);
  EXPECT_EQ(dongle_->GetNetwork(), std::nullopt);
}

TEST_F(DongleTest, DoesNotTakeAnUnpluggedReceiverForOneThatResets) {
  Plug();
  core_.HangUp();
  Fail("Reset", kErrRequestTimeout);
  // The same time-out counts as success while the port is up; the hang-up alone makes the
  // difference.
  EXPECT_TRUE(dongle_->ClearNetwork().Is(kErrRequestTimeout));
  EXPECT_FALSE(State().resetting);
}

TEST_F(DongleTest, RemovesADeviceOnlyWhenTheReceiverDoes) {
  Plug();
  EXPECT_OK(dongle_->RemoveDevice({}, "unknown"));
  Fail("RemoveDevice", Error("Device is busy"));
  EXPECT_FALSE(dongle_->RemoveDevice({}, kNode.String()));
  EXPECT_THAT(dongle_->GetJoinedDevices(), Not(IsEmpty()));

  module_.on_call = nullptr;
  EXPECT_OK(dongle_->RemoveDevice({}, kNode.String()));
  EXPECT_THAT(dongle_->GetJoinedDevices(), IsEmpty());
  // The unknown device caused no call. The two calls are the refused removal and the one that
  // worked.
  EXPECT_THAT(module_.TakeCalls(), ElementsAre("RemoveDevice 7", "RemoveDevice 7"));
}

TEST_F(DongleTest, SendsACommandToItsEndpointOrElseToTheFirstTwo) {
  Plug();
  const std::shared_ptr<Device> device = dongle_->GetJoinedDevice(kNode.String());
  // Matches the start of a recorded call, which lists node, endpoint and value. The level has no
  // known endpoint, so it goes to 1 and 2, and the success of 1 outweighs this failure.
  Fail("SetLevel 7 2", Error("Endpoint error"));
  EXPECT_OK(dongle_->SetDeviceOn({}, *device, true));
  EXPECT_OK(dongle_->SetDeviceLevel({}, *device, 9));
  EXPECT_THAT(module_.TakeCalls(),
              ElementsAre("SetOnOff 7 3 true", "SetLevel 7 1 9", "SetLevel 7 2 9"));

  Fail("SetLight", Error("Device not found"));
  EXPECT_EQ(ErrorText(dongle_->SetLight({}, *device, {1, 2, 3})), "Device not found");
  EXPECT_THAT(module_.TakeCalls(), Contains("SetLight 7 2 1 2 3"));
}

}  // namespace
}  // namespace velmor::zigbee
