/*
 * Drives the module through a fake serial core, from the public calls down to the bytes written
 * and back. Tests either let Answer reply to each write at once, or call Deliver themselves to
 * control when and in which pieces bytes arrive. Expected events are set on a strict mock before
 * the bytes are delivered, so an event that nobody expects fails the test. The last test feeds
 * random frames and noise to a module of its own, with a mock that tolerates other events.
 */
#include "devices/serial/zigbee/v1/module.h"

#include <gmock/gmock.h>

#include <random>

#include "base/bytes.h"
#include "base/text.h"
#include "devices/serial/port/core_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::zigbee_v1 {
namespace {

using testing::ElementsAre;
using testing::Field;
using testing::Pair;
using enum CommandCode;

constexpr zigbee::DeviceId kId{0x0D0A111303000007};

// A frame as the dongle sends it. Requests and replies share one format, so Marshal serves for
// both once the reply flag is set: code 0x0001 goes out as 0x0801.
std::string Frame(CommandCode code, std::string_view dump) {
  const std::string payload = BytesFromDump(ReplaceAll(dump, "ID", "0D0A111303000007"));
  return Marshal({static_cast<CommandCode>(static_cast<uint16_t>(code) | 0x0800), payload});
}

class MockEvents : public zigbee::EventHandler {
 public:
  MOCK_METHOD(void, DeviceInfoReceived, (const zigbee::DeviceInfo&), (override));
  MOCK_METHOD(void, DeviceJoined, (zigbee::DeviceId), (override));
  MOCK_METHOD(void, DeviceLeft, (zigbee::DeviceId), (override));
  MOCK_METHOD(void, NetworkInfoReceived, (const zigbee::NetworkInfo&), (override));
  MOCK_METHOD(void, OnNetworkDisband, (bool), (override));
  MOCK_METHOD(void, OnReceiveReport, (const zigbee::StatusReport&), (override));
  MOCK_METHOD(void, OnReceiveUplinkData, (const zigbee::UplinkData&), (override));
};

class FirstGenerationTest : public testing::Test {
 protected:
  FirstGenerationTest() {
    core_.SetDataHandler(&module_);
    module_.RegisterEventHandler(&events_);
  }

  // The dongle answers its next requests with these payloads, before each write has returned.
  void Answer(std::deque<std::string> payloads) {
    // The payloads are held through a shared pointer, so copies of the lambda use up one common
    // queue.
    core_.SetDevice([this, left = std::make_shared<std::deque<std::string>>(std::move(payloads))](
                        std::string_view request) -> Status {
      // Once the payloads run out, writes still succeed but get no reply.
      if (left->empty()) return {};
      // Skips the type and sequence bytes and answers with the code of the request itself, so the
      // payloads need to be listed only in the order of the requests.
      const CommandCode code{ByteReader(request.substr(2), ByteOrder::kLittle).Uint16()};
      const std::string reply = Frame(code, left->front());
      left->pop_front();
      core_.Deliver(reply);
      return {};
    });
  }

  // The code, length and payload of each request.
  std::vector<std::string> Requests() const {
    std::vector<std::string> dumps;
    for (const std::string& frame : core_.Written()) {
      // Leaves out the first two bytes and the end byte, three in all, which are the same in each
      // request.
      dumps.push_back(ReplaceAll(DumpBytes(frame.substr(2, frame.size() - 3)),
                                 "0D 0A 11 13 03 00 00 07", "ID"));
    }
    return dumps;
  }

  log::CapturedLog log_;
  testing::StrictMock<MockEvents> events_;
  serial::FakeCore core_;
  // Declared last, so it is destroyed first, while the core and the events that it refers to still
  // exist.
  ZigbeeModule module_{core_};
};

TEST_F(FirstGenerationTest, TurnsRepliesIntoResultsAndEvents) {
  // One payload for each call below: a success, a refusal, a status where network information is
  // expected, and the information itself. In the third case the frame decodes well and just its
  // kind is wrong, hence the different error.
  Answer({"00", "09", "07", "ID 03 01 2B 1A 0B 05"});
  EXPECT_CALL(events_, OnNetworkDisband(true));
  EXPECT_OK(module_.Reset({}));
  EXPECT_CALL(events_, OnNetworkDisband(false));
  EXPECT_EQ(ErrorText(module_.Reset({})), "Command failed");

  EXPECT_TRUE(module_.GetNetwork({}).Is(zigbee::kErrUnmatchPayload));
  EXPECT_CALL(events_, NetworkInfoReceived(Field(&zigbee::NetworkInfo::pan_id, 0x1A2B)));
  EXPECT_TRUE(MUST(module_.GetNetwork({})).network_created);
}

TEST_F(FirstGenerationTest, FetchesDevicesInTheLayoutOfTheFirmwareAndSkipsBadEntries) {
  // Version 0.9, a count of 2, a refusal for index 0 and a device for index 1. The device starts
  // with its type and three more bytes, the longer layout, so it decodes only because GetVersion
  // came first.
  Answer({"00 09", "02 00", "07", "03 00 00 00 ID 01 02 06 00"});
  EXPECT_EQ(MUST(module_.GetVersion({})), (zigbee::AppVersion{0, 9}));

  EXPECT_CALL(events_, DeviceInfoReceived(
                           zigbee::DeviceInfo{kId, zigbee::DeviceType::kEndDevice, {{2, 6}}}));
  EXPECT_OK(module_.FetchDevices({}));
  // The index is the little-endian number at the end, and index 1 is asked for although index 0
  // was refused.
  EXPECT_THAT(Requests(), ElementsAre("01 00 00", "12 00 00", "14 00 02 00 00", "14 00 02 01 00"));
}

TEST_F(FirstGenerationTest, ReadsPagesUntilTheCursorEndsOrStalls) {
  // The descriptions end when the cursor reaches the total of 2. The whitelist claims 9 entries,
  // but its second page leaves the cursor at 1, so reading stops with the one entry found.
  Answer({"02 00 01 00 01 01 61 00 00 00 00 00 00 00 01", "02 00 02 00 01 01 62 ID",
          "40 00 09 00 01 00 01 5F 11 00 00 01 FF", "40 00 09 00 01 00 00"});
  EXPECT_THAT(MUST(module_.GetDeviceDescriptions({})),
              ElementsAre(Pair(zigbee::DeviceId{1}, "a"), Pair(kId, "b")));
  EXPECT_THAT(MUST(module_.GetWhitelistEntries({})),
              ElementsAre(zigbee::WhitelistEntry{0x115F, 0, 0xFF01}));
  EXPECT_THAT(Requests(),
              ElementsAre("17 00 02 00 00", "17 00 02 01 00", "04 10 02 00 00", "04 10 02 01 00"));
}

// A dongle that claims 65,535 entries and advances its cursor by what it sends, or by one.
TEST_F(FirstGenerationTest, StopsReadingATableAtAnEmptyPageOrPastTheLargestNetwork) {
  std::string full_page = "40 00 FF FF 00 00 29";
  // 7 bytes and 41 entries of 6 make 253, the most that fits: one more entry would exceed the 255
  // bytes that the length can express.
  for (int entry = 0; entry < 41; ++entry) full_page += " 5F 11 00 00 01 FF";
  // The cursor advances to 1 but the page holds no entries, which alone must end the descriptions.
  std::deque<std::string> pages = {"FF FF 01 00 00"};
  for (int page = 1; page <= 7; ++page) {
    const int cursor = page * 41;
    // Puts in the cursor with its low byte first: page 7 ends at 287, 0x011F, written 1F 01. The
    // trailing 29 in the pattern keeps the zeros inside the entries from matching.
    pages.push_back(ReplaceAll(full_page, "00 00 29",
                               fmt::format("{:02X} {:02X} 29", cursor & 0xFF, cursor >> 8)));
  }
  Answer(pages);

  EXPECT_THAT(MUST(module_.GetDeviceDescriptions({})), testing::IsEmpty());
  EXPECT_THAT(MUST(module_.GetWhitelistEntries({})), testing::SizeIs(7 * 41));
  // One request for the descriptions and seven for the whitelist.
  EXPECT_EQ(Requests().size(), 8);
  EXPECT_TRUE(log_.Has("WARN Zigbee Receiver - Read only the first 287 of 65535 table entries"));
}

TEST_F(FirstGenerationTest, SetsALightUnlessEveryStepIsRefused) {
  // Three answers for each call. In the first call switching on succeeds while hue and level are
  // refused, which still counts as success. In the second all three are refused, and the error is
  // that of the last.
  Answer({"00", "04", "04", "07", "07", "0A"});
  EXPECT_OK(module_.SetLight({}, kId, 1, {.hue = 0x45, .saturation = 255, .brightness = 0x7F}));
  EXPECT_THAT(Requests(), ElementsAre("01 20 0A ID 01 01", "02 30 0C ID 01 45 00 00",
                                      "03 20 0C ID 01 7F 00 00"));
  EXPECT_EQ(ErrorText(module_.SetLight({}, kId, 1, {})), "Device is busy");
}

TEST_F(FirstGenerationTest, ALateReplyOnlyRaisesItsEvent) {
  EXPECT_TRUE(module_.GetNetwork(Context().WithTimeout(1ms)).Is(zigbee::kErrRequestTimeout));
  // The caller can give up before its request is written, so the test waits for the write before
  // it delivers the reply.
  ASSERT_TRUE(Eventually([this] { return core_.Written().size() == 1; }));

  EXPECT_CALL(events_, NetworkInfoReceived);
  core_.Deliver(Frame(kNetworkInfo, "ID 03 01 2B 1A 0B 05"));
  // The next request gets an answer of the wrong kind. Had the late reply been kept for it, it
  // would have succeeded instead.
  Answer({"07"});
  EXPECT_TRUE(module_.GetNetwork({}).Is(zigbee::kErrUnmatchPayload));
}

// The dongle answers in the order that it is asked.
TEST_F(FirstGenerationTest, AnswersEachOfTwoRequestsWithOneCodeInTurn) {
  TaskGroup callers;
  Status first;
  Status second;
  ASSERT_OK(callers.Spawn([this, &first](const Context& context) {
    first = module_.SetOnOff(context, kId, 1, true);
    return Status();
  }));
  // Waiting for the first write before the second caller starts fixes the order of the two
  // requests.
  ASSERT_TRUE(Eventually([this] { return core_.Written().size() == 1; }));
  ASSERT_OK(callers.Spawn([this, &second](const Context& context) {
    second = module_.SetOnOff(context, kId, 2, true);
    return Status();
  }));
  ASSERT_TRUE(Eventually([this] { return core_.Written().size() == 2; }));

  // Both replies carry one code and arrive in a single read. Their different statuses show which
  // caller got which.
  core_.Deliver(Frame(kSetOnOff, "07") + Frame(kSetOnOff, "00"));
  EXPECT_OK(callers.Wait());
  EXPECT_EQ(ErrorText(first), "Device not found");
  EXPECT_OK(second);
}

// A caller that leaves before its time is up, such as a client that hangs up, still has a reply
// coming, which went to the next request with its code: a plug switched was said to be unknown.
TEST_F(FirstGenerationTest, ARequestLeftBeforeItsTimeKeepsItsReply) {
  TaskGroup callers;
  // Far longer than the test runs, so that it is the cancellation that ends the wait and not the
  // time limit.
  const CancelableContext leaving = Context().WithTimeout(30s);
  ASSERT_OK(callers.Spawn([this, &leaving](const Context& /*context*/) {
    EXPECT_TRUE(module_.SetOnOff(leaving, kId, 1, true).Is(zigbee::kErrRequestTimeout));
    return Status();
  }));
  ASSERT_TRUE(Eventually([this] { return core_.Written().size() == 1; }));
  leaving.Cancel();
  EXPECT_OK(callers.Wait());

  Status second = Error("unanswered");
  ASSERT_OK(callers.Spawn([this, &second](const Context& context) {
    second = module_.SetOnOff(context.WithTimeout(30s), kId, 2, true);
    return Status();
  }));
  ASSERT_TRUE(Eventually([this] { return core_.Written().size() == 2; }));
  // The first reply belongs to the caller that left and must be used up by it. If it went to the
  // second caller, that one would fail with "Device not found".
  core_.Deliver(Frame(kSetOnOff, "07") + Frame(kSetOnOff, "00"));
  EXPECT_OK(callers.Wait());
  EXPECT_OK(second);
}

TEST_F(FirstGenerationTest, LogsAFailedWriteAndDoesNotWaitForItsReply) {
  core_.SetDevice([](std::string_view) -> Status { return Error("unplugged"); });

  // This request has no time limit of its own.
  EXPECT_TRUE(module_.GetDeviceReportingConfig({}, {kId}, 0).Is(zigbee::kErrRequestTimeout));
  EXPECT_TRUE(log_.Has("Failed to send request: unplugged"));
}

TEST_F(FirstGenerationTest, WakesItsCallersWhenDone) {
  TaskGroup caller;
  ASSERT_OK(caller.Spawn([this](const Context& context) -> Status {
    // Nothing limits this wait, so Done has to end it.
    TRY(module_.GetDeviceReportingConfig(context, {kId}, 0));
    return {};
  }));
  ASSERT_TRUE(Eventually([this] { return core_.Written().size() == 1; }));

  module_.Done();
  EXPECT_TRUE(caller.Wait().Is(zigbee::kErrRequestTimeout));
  // After Done a request fails with the same error, while a message that expects no reply still
  // reports success.
  EXPECT_TRUE(module_.BindDevice({}, kId).Is(zigbee::kErrRequestTimeout));
  EXPECT_OK(module_.SendUserData({}, kId, "dropped"));
}

TEST_F(FirstGenerationTest, RestatesAZoneNotificationAsAnAttribute) {
  // The status 0x0221 stays in the byte order of the frame, 21 02, as the value of attribute 2.
  const zigbee::UplinkData alarm{kId, 1, 0x0500, {2, 0x19, "\x21\x02"}};
  EXPECT_CALL(events_, OnReceiveUplinkData(alarm)).Times(2);
  // The full notification and the one cut after its status both raise the event, which makes the
  // two expected calls. With one byte of the status nothing is raised, and the enroll request in
  // the last frame is another command, which raises nothing either.
  core_.Deliver(Frame(kZclUplinkCommand, "ID 01 00 00 00 05 00 21 02 00 01 00 00"));
  core_.Deliver(Frame(kZclUplinkCommand, "ID 01 00 00 00 05 00 21 02 00"));
  core_.Deliver(Frame(kZclUplinkCommand, "ID 01 00 00 00 05 00 21"));  // No "all clear".
  core_.Deliver(Frame(kZclUplinkCommand, "ID 01 00 00 00 05 01 15 00 5F 11"));
}

// What a device sends in a command of a cluster that is not read here is its own: a frame within it
// is no frame of the dongle's, which would let any device of the network speak for another.
TEST_F(FirstGenerationTest, PassesOverAFrameWhosePayloadIsNotReadWhole) {
  const std::string left = DumpBytes(Frame(kDeviceLeft, "ID"));
  core_.Deliver(Frame(kZclUplinkCommand, "00 00 00 00 00 00 00 09 01 00 00 06 00 01 " + left));
  // The string claims 0x20 = 32 bytes, but the frame inside it has 5 + 8 + 1 = 14, so the report
  // is too short to decode. No DeviceLeft is expected, so the strict mock fails if the inner frame
  // is taken.
  core_.Deliver(Frame(kStatusReport, "00 00 00 00 00 00 00 09 01 02 04 01 05 00 42 20 " + left));

  // The next frame is still recognised, which shows that the two before it were consumed to their
  // exact ends.
  EXPECT_CALL(events_, DeviceJoined(kId));
  core_.Deliver(Frame(kDeviceJoined, "ID"));
}

TEST_F(FirstGenerationTest, GivesUserDataOnlyToTheHandlerOfItsDevice) {
  std::string received;
  module_.RegisterDeviceHandler(kId, [&received](std::string_view data) { received += data; });
  // Both frames come in one read, and the second is for a device without a handler, so 62 must not
  // show up in the result.
  core_.Deliver(Frame(kPassThrough, "ID 61") + Frame(kPassThrough, "00 00 00 00 00 00 00 01 62"));
  module_.UnregisterDeviceListener(kId);
  core_.Deliver(Frame(kPassThrough, "ID 63"));
  EXPECT_EQ(received, "a");
}

TEST_F(FirstGenerationTest, JoinsPiecesAndRecoversFromNoise) {
  const std::string joined = Frame(kDeviceJoined, "ID");
  const std::string left = Frame(kDeviceLeft, "ID");
  const testing::InSequence in_order;

  EXPECT_CALL(events_, DeviceJoined(kId));
  EXPECT_CALL(events_, DeviceLeft(kId));
  // A whole frame and the first 7 of the next one's 14 bytes, cut within the payload.
  core_.Deliver(joined + left.substr(0, 7));
  core_.Deliver(left.substr(7));

  EXPECT_CALL(events_, DeviceLeft(kId));
  EXPECT_CALL(events_, DeviceJoined(kId));
  // The stray byte and four more are still fewer than the 6 of the smallest frame, so the noise is
  // not recognised until the next read. 0xFF has type 7 and 0xAA type 5, so neither can start a
  // frame.
  core_.Deliver("\xFF" + left.substr(0, 4));
  core_.Deliver(left.substr(4) + "\xAA\xAA" + joined.substr(0, 2));
  core_.Deliver(joined.substr(2));
  EXPECT_TRUE(log_.Has("INFO Zigbee Receiver - Buffer data (len:1) cleared"));
  EXPECT_TRUE(log_.Has("INFO Zigbee Receiver - Buffer data (len:2) cleared"));
}

// Replies of every kind with payloads of any size and content, cut or whole, and plain noise: each
// is read or refused, and a good frame that follows in a read of its own is taken.
TEST(FirstGenerationNoiseTest, NothingThatArrivesHoldsUpTheNextGoodFrame) {
  constexpr uint16_t kCodes[] = {0x0001, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0010, 0x0011,
                                 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0040,
                                 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1009, 0x2001, 0x2002,
                                 0x2003, 0x2004, 0x3001, 0x3002, 0x3003, 0x3006, 0x0099};
  const log::CapturedLog log;
  testing::NiceMock<MockEvents> events;
  serial::FakeCore core;
  ZigbeeModule module(core);
  core.SetDataHandler(&module);
  module.RegisterEventHandler(&events);
  int taken = 0;
  EXPECT_CALL(events, DeviceJoined(testing::_)).Times(testing::AnyNumber());
  // The mock tries the newest expectation first, so joins of kId are counted here and those of
  // random IDs fall through to the one above.
  EXPECT_CALL(events, DeviceJoined(kId)).WillRepeatedly([&taken] { ++taken; });

  const serial::NoiseTrial trial{.frame =
                                     [&kCodes](std::mt19937& random, std::string_view payload) {
                                       // The codes in the list are those of requests, so the reply
                                       // flag is added to get past the check for replies and reach
                                       // the decoding of payloads.
                                       const auto code = static_cast<CommandCode>(
                                           kCodes[random() % std::size(kCodes)] | 0x0800);
                                       return Marshal({code, std::string(payload)});
                                     },
                                 .good_frame = Frame(kDeviceJoined, "ID"),
                                 .taken = [&taken] { return taken; },
                                 .longest_body = 64,
                                 .seed = 1};
  EXPECT_EQ(serial::FirstRoundThatHeldUpAGoodFrame(core, trial), std::nullopt);
  // Without a checksum, a cut frame is sound whenever it ends on an end byte.
  EXPECT_LE(serial::GoodFramesLostInNoise(core, trial), 60);
  module.Done();
}

}  // namespace
}  // namespace velmor::zigbee_v1
