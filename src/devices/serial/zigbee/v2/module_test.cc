/*
 * Runs the module against a fake serial core, with frames written as hexadecimal dumps. Most of
 * the tests share a fixture whose Answer() scripts the dongle's replies, one for each request, and
 * whose mock handler fails a test on any event that it does not expect. Other frames are delivered
 * directly, as if the dongle had sent them unasked. The tests of time limits and noise build a
 * core and a module of their own, since they need short limits or a more lenient handler.
 */
#include "devices/serial/zigbee/v2/module.h"

#include <gmock/gmock.h>

#include <atomic>
#include <deque>
#include <future>
#include <random>
#include <thread>

#include "devices/serial/port/core_testing.h"
#include "devices/serial/zigbee/v2/response_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::zigbee_v2 {
namespace {

using testing::ElementsAre;
using zigbee::DeviceId;

constexpr uint8_t kEndpointError = 0x02;
constexpr uint8_t kOperationFailed = 0x09;

// Device ids and table entries, as dumps.
std::string Id(int number) { return fmt::format("{:016X}", number); }
// The two bytes after the id show up in none of the expected events.
std::string Entry(int number) { return Id(number) + "AA BB"; }

// Makes a frame of 18 bytes: 6 of header, 11 of data and the checksum. The cuts in the tests of
// broken input fall inside it.
std::string Joined(int number) { return DongleFrame(Command::kDeviceJoined, Entry(number) + "00"); }

class MockHandler : public zigbee::EventHandler {
 public:
  MOCK_METHOD(void, DeviceInfoReceived, (const zigbee::DeviceInfo&), (override));
  MOCK_METHOD(void, DeviceJoined, (DeviceId), (override));
  MOCK_METHOD(void, DeviceLeft, (DeviceId), (override));
  MOCK_METHOD(void, NetworkInfoReceived, (const zigbee::NetworkInfo&), (override));
  MOCK_METHOD(void, OnNetworkDisband, (bool), (override));
  MOCK_METHOD(void, OnReceiveReport, (const zigbee::StatusReport&), (override));
  MOCK_METHOD(void, OnReceiveUplinkData, (const zigbee::UplinkData&), (override));
};

class ModuleTest : public testing::Test {
 protected:
  ModuleTest() { module_.RegisterEventHandler(&events_); }

  // Has the dongle answer each of the next requests with one of `replies`.
  void Answer(std::deque<std::string> replies) {
    replies_ = std::move(replies);
    // The reply is delivered from within the write, before the device returns, so it can come
    // before the sender has begun to wait. A request beyond the script fails instead of hanging.
    core_.SetDevice([this](std::string_view /*frame*/) -> Status {
      if (replies_.empty()) return Error("one request too many");
      const std::string reply = replies_.front();
      replies_.pop_front();
      core_.Deliver(reply);
      return {};
    });
  }

  // Puts all expectations of a test in order, also those set later in its body. The members below
  // are destroyed in reverse, so the module goes before the core and the handler that it uses.
  testing::InSequence in_order_;
  testing::StrictMock<MockHandler> events_;
  std::deque<std::string> replies_;
  serial::FakeCore core_;
  // The limit is long enough that no test of this fixture should come to depend on it.
  ZigbeeModule module_{core_, 30s};
};

TEST_F(ModuleTest, RaisesEventsForWhatTheDongleSendsOnItsOwn) {
  EXPECT_CALL(events_, DeviceJoined(DeviceId{1}));
  EXPECT_CALL(events_,
              OnReceiveReport(zigbee::StatusReport{{1}, 2, 0x0402, {{0, 0x29, "\x0C\xFF"}}}));
  EXPECT_CALL(events_,
              OnReceiveUplinkData(zigbee::UplinkData{{1}, 1, 0x0500, {2, 0x19, "\x21\x01"}}));
  EXPECT_CALL(events_, DeviceLeft(DeviceId{1}));
  EXPECT_CALL(events_, OnNetworkDisband(false));

  // Of the four cluster-specific frames only the first raises an event: the second has one payload
  // byte where two are needed, the third has command 1, and the fourth is of cluster 0x0006. The
  // pass-through frame raises nothing either.
  core_.Deliver(Joined(1) +
                DongleFrame(Command::kDataReport, Id(1) + "02 02 04 01 00 00 29 0C FF") +
                DongleFrame(Command::kClusterSpecific, Id(1) + "01 00 05 00 21 01 00 00 00 00") +
                DongleFrame(Command::kClusterSpecific, Id(1) + "01 00 05 00 21") +
                DongleFrame(Command::kClusterSpecific, Id(1) + "01 00 05 01 21 01") +
                DongleFrame(Command::kClusterSpecific, Id(1) + "01 06 00 00 21 01") +
                DongleFrame(Command::kPassThrough, Id(1) + "01") +
                DongleFrame(Command::kDeviceLeft, Id(1) + "00") +
                DongleFrame(Command::kNetworkDisband, "", kOperationFailed));
}

// What a device put into a report is its own: a frame within it is no frame of the dongle's, which
// would let any device of the network speak for another.
TEST_F(ModuleTest, PassesOverAFrameWhoseDataDoesNotFillItsBody) {
  // A complete frame of 16 bytes with a good checksum. Were the search to resume inside the
  // report, DeviceLeft() for device 7 would fail the strict mock.
  const std::string left = DumpBytes(DongleFrame(Command::kDeviceLeft, Id(7) + "00"));
  // An attribute whose length says more than follows, and bytes after the last attribute.
  core_.Deliver(DongleFrame(Command::kDataReport, Id(1) + "01 00 00 01 05 00 42 30 " + left));
  // The first report claims 0x30, or 48, bytes of text where 16 follow; this one has a whole
  // attribute and then 16 bytes too many.
  core_.Deliver(DongleFrame(Command::kDataReport, Id(1) + "01 02 04 01 00 00 29 0C FF " + left));

  EXPECT_CALL(events_, DeviceJoined(DeviceId{1}));
  core_.Deliver(Joined(1));
}

TEST_F(ModuleTest, AReplyWhoseDataDoesNotFillItsBodyAnswersOnlyItsOwnRequest) {
  const std::string version = DongleFrame(Command::kVersion, "12 34 00 21 40 01 10 00");
  for (const std::string_view data :
       {"", "12", "12 34", "12 34 00 21 40 01 10", "12 34 00 21 40 01 10 00 00"}) {
    // A full version body has eight bytes; these have none, one, two, seven and nine. The error
    // must be the mismatch and not the deadline, which shows that the wait ended at the reply.
    Answer({DongleFrame(Command::kVersion, data)});
    EXPECT_EQ(ErrorText(module_.Query<Versions>(Context().WithTimeout(5s), {Command::kVersion})),
              "payload unmatch")
        << data;
  }

  // Of another command, or one that no request waits for, it ends nothing early.
  Answer({DongleFrame(Command::kDeviceCount, "01") +
          DongleFrame(Command::kDataReport, Id(1) + "01 02 04 01 00 00 29 0C FF 01") + version});
  // Only the third frame may end the wait. The first is a device count one byte short, and the
  // second a report with one byte too many.
  EXPECT_EQ(MUST(module_.GetVersion({})), (zigbee::AppVersion{1, 2, 0x34, 0}));
}

TEST_F(ModuleTest, ANoticeThatNamesNoDeviceRaisesNothing) {
  EXPECT_CALL(events_, DeviceLeft(DeviceId{2}));
  core_.Deliver(DongleFrame(Command::kDeviceJoined) + DongleFrame(Command::kDeviceLeft) +
                DongleFrame(Command::kDeviceLeft, Id(2) + "00"));
}

TEST_F(ModuleTest, JoinsPiecesAndRecoversFromNoise) {
  for (const uint64_t number : {1, 3, 4, 5, 6, 7}) {
    EXPECT_CALL(events_, DeviceJoined(DeviceId{number}));
  }

  for (const char byte : Joined(1)) core_.Deliver({&byte, 1});
  // Half of a frame that is never completed. Device 2 is missing from the expectations, but frame
  // 3 behind it must still be found.
  core_.Deliver(Joined(2).substr(0, 9));
  core_.Deliver(Joined(3));
  core_.Deliver("noise" + Joined(4).substr(0, 5));
  core_.Deliver(Joined(4).substr(5));
  std::string damaged = Joined(5);
  // Spoils the checksum alone. The intact copy that follows arrives in two reads, so device 5 is
  // still reported just once.
  damaged.back() ^= 1;
  core_.Deliver(damaged + Joined(5).substr(0, 3));
  core_.Deliver(Joined(5).substr(3) + Joined(6).substr(0, 12));
  core_.Deliver(Joined(6).substr(12) + Joined(7));
}

TEST_F(ModuleTest, RepliesToItsOwnRequestsAlsoRaiseEvents) {
  const zigbee::NetworkInfo network{{9},    false, true, zigbee::DeviceType::kCoordinator,
                                    0x1A2B, 11,    5};
  EXPECT_CALL(events_, NetworkInfoReceived(network));
  for (const uint64_t number : {1, 2, 3}) {
    EXPECT_CALL(events_, DeviceInfoReceived(zigbee::DeviceInfo{{number}}));
  }
  // The list replies hold the total, the cursor and the number of entries: 3, 2 and 2, then 3, 3
  // and 1. The second request must therefore start at 2, as the last check shows.
  Answer({DongleFrame(Command::kNetworkInfo, Id(9) + "01 01 1A 2B 0B 05"),
          DongleFrame(Command::kDeviceList, "03 00 02 00 02" + Entry(1) + Entry(2)),
          DongleFrame(Command::kDeviceList, "03 00 03 00 01" + Entry(3))});

  EXPECT_EQ(MUST(module_.GetNetwork({})), network);
  EXPECT_OK(module_.FetchDevices({}));
  EXPECT_EQ(core_.Written().back(), Encode({Command::kDeviceList, "\x02"}));
}

TEST_F(ModuleTest, PagingEndsAtAnErrorOrWhenTheCursorStandsStill) {
  const std::string page =
      DongleFrame(Command::kDeviceDetailList, "09 00 01 00 01 00 01 6D" + Entry(1));
  // The cursor stays at 1 of 9. The first page moves the start from 0 to 1, and the second does
  // not move it further, which ends the reading; the repeated device appears once in the map.
  Answer({page, page});
  EXPECT_THAT(MUST(module_.GetDeviceDescriptions({})),
              ElementsAre(testing::Pair(DeviceId{1}, "m")));

  Answer({page, DongleFrame(Command::kDeviceDetailList, "", kOperationFailed)});
  EXPECT_EQ(ErrorText(module_.GetDeviceDescriptions({})), "operation failed");
}

TEST_F(ModuleTest, SetLightFailsOnlyWhenEveryRequestDoes) {
  const std::string no_hue = DongleFrame(Command::kHueSet, "", kEndpointError);
  const std::string no_saturation = DongleFrame(Command::kSaturationSet, "", kOperationFailed);
  const zigbee::Color color{.hue = 10, .saturation = 20, .brightness = 30};

  Answer({DongleFrame(Command::kLevelSet), no_hue, no_saturation});
  EXPECT_OK(module_.SetLight({}, {1}, 2, color));
  EXPECT_THAT(core_.Written(),
              ElementsAre(Encode(DeviceLevel({1}, 2, 30)), Encode(DeviceHue({1}, 2, 10)),
                          Encode(DeviceSaturation({1}, 2, 20))));

  // The first two errors differ from the last, and it is the last that SetLight() gives.
  Answer({DongleFrame(Command::kLevelSet, "", kEndpointError), no_hue, no_saturation});
  EXPECT_EQ(ErrorText(module_.SetLight({}, {1}, 2, color)), "operation failed");

  Answer({no_saturation, DongleFrame(Command::kHueSet)});
  EXPECT_OK(module_.SetHue({}, {1}, 2, 10));
}

TEST_F(ModuleTest, GivesTheResultsOfItsQueries) {
  Answer({DongleFrame(Command::kVersion, "12 34 00 21 40 01 10 00"),
          DongleFrame(Command::kReportConfigRead, Id(1) + "02 00 00 0D 04 00"),
          DongleFrame(Command::kDeviceCount, "01 00")});

  EXPECT_EQ(MUST(module_.GetVersion({})), (zigbee::AppVersion{1, 2, 0x34, 0}));
  // The reply is good but lists no configuration, so the result is an empty optional and not an
  // error.
  EXPECT_FALSE(MUST(module_.GetDeviceReportingConfig({}, {{1}, 2, 0x040D}, 0)));
  EXPECT_EQ(ErrorText(module_.Query<Versions>({}, {Command::kDeviceCount})), "payload unmatch");

  Answer({DongleFrame(Command::kDeviceRemove, Id(1), 0x07)});
  EXPECT_EQ(ErrorText(module_.RemoveDevice({}, {1})), "device not found");
}

TEST(SilentDongleTest, EveryOperationHasATimeLimitOfItsOwnKind) {
  serial::FakeCore core;
  ZigbeeModule module(core, 10ms);

  for (const Status& outcome : {module.Reset({}), module.SetOnOff({}, {1}, 1, true),
                                module.SetLevel({}, {1}, 1, 5), module.SetHue({}, {1}, 1, 5)}) {
    // No device is set, so nothing answers. The error is that of a context whose time ran out,
    // which callers can tell from kErrRequestTimeout.
    EXPECT_TRUE(outcome.Is(kErrDeadlineExceeded));
    EXPECT_FALSE(outcome.Is(zigbee::kErrRequestTimeout));
  }
}

// Two lights set at once: the dongle never answered the first, and the second, which waited behind
// it, had spent its own time there and failed with it, unsent.
TEST(LostReplyTest, FailsOnlyTheRequestThatItBelongedTo) {
  serial::FakeCore core;
  ZigbeeModule module(core, 300ms);
  std::atomic<int> written = 0;
  core.SetDevice([&](std::string_view /*frame*/) -> Status {
    if (written++ > 0) core.Deliver(DongleFrame(Command::kLevelSet));
    return {};
  });

  // Holds the lock of kLevelSet until its 300 ms are over. The loop below waits for its frame to
  // be written, so that the second request is sure to come behind it.
  auto first = std::async(std::launch::async, [&] { return module.SetLevel({}, {1}, 1, 5); });
  while (written == 0) std::this_thread::sleep_for(1ms);
  // Waits for about as long as its whole limit, which goes to the allowance, and then still has
  // its own 300 ms for the reply.
  const Status second = module.SetLevel({}, {2}, 1, 5);
  EXPECT_TRUE(first.get().Is(kErrDeadlineExceeded));
  EXPECT_OK(second);
  EXPECT_EQ(written, 2);
}

// Frames of every command and status with bodies of any size and content, cut or whole, and plain
// noise: each is read or refused, and a good frame that follows in a read of its own is taken.
TEST(NoiseTest, NothingThatArrivesHoldsUpTheNextGoodFrame) {
  // Holds each listed command, and 0x0099, which is not listed.
  constexpr uint16_t kCommands[] = {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008,
                                    0x0010, 0x0811, 0x0012, 0x0014, 0x0015, 0x0816, 0x0017, 0x0018,
                                    0x001A, 0x001B, 0x001C, 0x001D, 0x1002, 0x1003, 0x0040, 0x2001,
                                    0x2014, 0x2021, 0x2023, 0x1801, 0x1809, 0xF004, 0xF006, 0x0099};
  constexpr uint8_t kStatuses[] = {0x00, 0x00, 0x00, 0xE6, 0x07};
  const log::CapturedLog log;
  testing::NiceMock<MockHandler> events;
  serial::FakeCore core;
  ZigbeeModule module(core);
  core.SetDataHandler(&module);
  module.RegisterEventHandler(&events);
  int taken = 0;
  EXPECT_CALL(events, DeviceJoined(testing::_)).Times(testing::AnyNumber());
  // gMock tries the newest expectation first, so device 9 is counted here and any other device
  // falls to the one above.
  EXPECT_CALL(events, DeviceJoined(DeviceId{9})).WillRepeatedly([&taken] { ++taken; });

  const serial::NoiseTrial trial{
      .frame =
          [&kCommands, &kStatuses](std::mt19937& random, std::string_view body) {
            // Command and status are drawn in separate statements, which fixes their order, so a
            // seed gives the same frames each time.
            const auto command = static_cast<Command>(kCommands[random() % std::size(kCommands)]);
            const uint8_t status = kStatuses[random() % std::size(kStatuses)];
            return DongleFrame(command, DumpBytes(body), status);
          },
      .good_frame = Joined(9),
      .taken = [&taken] { return taken; },
      .longest_body = 96,
      .seed = 2};
  EXPECT_EQ(serial::FirstRoundThatHeldUpAGoodFrame(core, trial), std::nullopt);
  // Up to 30 losses are accepted here, where the check above accepts no delay at all.
  EXPECT_LE(serial::GoodFramesLostInNoise(core, trial), 30);
}

}  // namespace
}  // namespace velmor::zigbee_v2
