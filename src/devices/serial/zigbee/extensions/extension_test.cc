/*
 * Runs the CO2, distance and matrix extensions against a fake module that records calls as text
 * and a clock that the tests advance by hand. Actions run either directly or as background
 * callers, and replies are delivered as dumps of bytes. Where threads are involved, a test first
 * waits for recorded calls, sleepers or the number of callers, so that its next step meets a known
 * state. MatrixTest adds an operation that is held in the middle of sending, behind which others
 * queue.
 */
#include <gmock/gmock.h>

#include "base/bytes.h"
#include "base/channel.h"
#include "base/clock_testing.h"
#include "base/task.h"
#include "devices/serial/zigbee/extensions/co2.h"
#include "devices/serial/zigbee/extensions/distance.h"
#include "devices/serial/zigbee/extensions/matrix.h"
#include "devices/serial/zigbee/protocol/module_testing.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::zigbee {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::StartsWith;

constexpr DeviceId kId{7};
constexpr const char* kLaserOn = "SendUserData 7 80 06 05 01 74";
constexpr const char* kLaserOff = "SendUserData 7 80 06 05 00 75";
constexpr const char* kMeasure = "SendUserData 7 80 06 02 78";
constexpr std::string_view kMeasured = "80 06 82 31 2E 32 33 34 35 CB";    // 1.2345
constexpr std::string_view kWeakSignal = "80 06 82 45 52 52 2D 31 35 7C";  // ERR-15

class ExtensionTest : public testing::Test {
 protected:
  Result<Value> Run(const std::string& action, const Object& args = {}) {
    return extension_->GetActions().at(action)({}, serial::Args(args));
  }

  Status Start(const std::string& action, const Object& args = {}) {
    // Captures by value, since the task may outlive the arguments of this call.
    return callers_.Spawn([this, action, args](const Context&) -> Status {
      TRY(Run(action, args));
      return {};
    });
  }

  bool Deliver(std::string_view dump) { return module_->DeliverUserData(kId, BytesFromDump(dump)); }

  FakeModule::Calls AwaitCalls(size_t count) {
    EXPECT_TRUE(Eventually([&] { return module_->CountCalls() >= count; }));
    // Also clears the record, so the next count starts from zero.
    return module_->TakeCalls();
  }

  log::CapturedLog log_;
  TestClock clock_;
  ExtensionSettings settings_;
  const std::shared_ptr<FakeModule> module_ = std::make_shared<FakeModule>();
  List distances_;
  const ExtensionHost host_{
      module_, clock_, settings_, Context(),
      [this](DeviceId, const serial::GenericData& value) { distances_.push_back(value.data); }};
  std::unique_ptr<Extension> extension_;
  // Declared after `extension_` and so destroyed before it, as the callers use the extension.
  TaskGroup callers_;
};

TEST_F(ExtensionTest, TheCo2SensorIsToldItsIntervalWithoutAnybodyWaiting) {
  const std::string set =
      "SetDeviceReportingConfig 7 2 Carbon Dioxide Measurement 0 single 10 10 00 00 00 00";
  Channel<bool> dongle_answers(1);
  // Every call to the module blocks here until the channel is closed, like a dongle that does not
  // answer.
  module_->on_call = [&](const std::string&) -> Status {
    return dongle_answers.Receive({}).error();
  };

  extension_ = NewCo2Extension(host_, kId);
  EXPECT_THAT(AwaitCalls(1),
              ElementsAre("GetDeviceReportingConfig 7 2 Carbon Dioxide Measurement 0"));
  // Returns although the request from the constructor is still blocked.
  EXPECT_OK(extension_->Enable({}));
  dongle_answers.Close();
  // One from the set-up, once its first request has returned, and one from Enable().
  EXPECT_THAT(AwaitCalls(2), ElementsAre(set, set));
  extension_->Close();
}

TEST_F(ExtensionTest, TheDistanceSensorMeasuresInOneLoopHoweverOftenItIsEnabled) {
  settings_.distance_interval = 8s;
  extension_ = NewDistanceExtension(host_, kId);
  // Comes too late for this extension, which keeps the 8 s it was made with.
  settings_.distance_interval = 1s;
  ASSERT_OK(extension_->Enable({}));
  ASSERT_OK(extension_->Enable({}));
  EXPECT_EQ(ErrorText(Run("SingleMeasure")), "device is being used");

  // Nothing is due after 7 s; the next second completes the first interval, and the last step
  // completes the second. That makes the two requests expected below.
  for (const Duration step : {7s, 1s, 8s}) {
    ASSERT_TRUE(clock_.AwaitSleepers());
    clock_.Advance(step);
  }
  // The loop sleeps again only after its second request has been sent, so that request is on
  // record by now.
  ASSERT_TRUE(clock_.AwaitSleepers());
  // Only the first raises a distance: the second reports an error, and the third is too short to
  // parse.
  for (const std::string_view reply : {kMeasured, kWeakSignal, {"80 06"}}) Deliver(reply);
  EXPECT_THAT(distances_, ElementsAre(1.23));
  EXPECT_TRUE(log_.Has("ERROR Velmor Distance - weak signal"));

  ASSERT_OK(extension_->Disable({}));
  clock_.Advance(1min);
  EXPECT_THAT(module_->TakeCalls(), ElementsAre(kLaserOn, kLaserOn, kMeasure, kMeasure, kLaserOff));
  // Two calls of Enable() made two registrations, so one is left after the first Disable() and the
  // handler still gets data.
  EXPECT_TRUE(Deliver(kMeasured));
  ASSERT_OK(extension_->Disable({}));
  EXPECT_FALSE(Deliver(kMeasured));
}

TEST_F(ExtensionTest, AClosedDistanceSensorStaysSilent) {
  extension_ = NewDistanceExtension(host_, kId);
  ASSERT_OK(extension_->Enable({}));
  module_->TakeCalls();

  extension_->Close();
  // Succeeds, yet neither switches the laser on nor starts a loop, as the empty list of calls
  // shows.
  EXPECT_OK(extension_->Enable({}));
  clock_.Advance(1min);
  EXPECT_THAT(module_->TakeCalls(), IsEmpty());
  EXPECT_FALSE(Deliver(kMeasured));
}

TEST_F(ExtensionTest, ASingleMeasureIsTriedTwiceAndKeepsAnEarlyReply) {
  extension_ = NewDistanceExtension(host_, kId);
  module_->on_call = [this](const std::string&) -> Status {
    // Replies from within the sending call, before the measure has begun to sleep. Call 1 fails
    // and call 2 succeeds, so the first action returns 1.23 on its second try; calls 3 and 4 both
    // fail, so the second action gives the error.
    Deliver(module_->CountCalls() == 2 ? kMeasured : kWeakSignal);
    return {};
  };
  EXPECT_EQ(MUST(Run("SingleMeasure")), Value(1.23));
  EXPECT_EQ(ErrorText(Run("SingleMeasure")), "weak signal");
  EXPECT_FALSE(Deliver(kMeasured));

  module_->on_call = nullptr;
  ASSERT_OK(Start("SingleMeasure"));
  // With no reply, each of the two tries sleeps for its full 5 s.
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(clock_.AwaitSleepers());
    clock_.Advance(5s);
  }
  EXPECT_EQ(ErrorText(callers_.Wait()), "zigbee command timeout");
}

TEST_F(ExtensionTest, ASingleMeasureKeepsItsReplyWhenTheUnusedSensorIsDisabledMeanwhile) {
  extension_ = NewDistanceExtension(host_, kId);
  ASSERT_OK(Start("SingleMeasure"));
  // Once the request is on record, the measure has registered its handler and entered its waiter.
  EXPECT_THAT(AwaitCalls(1), ElementsAre(kMeasure));

  // As when a binding of the sensor that is not listening is changed.
  ASSERT_OK(extension_->Disable({}));
  const bool delivered = Deliver(kMeasured);
  EXPECT_TRUE(delivered);
  // Runs only if the reply was not delivered: it lets both tries time out, so that Wait() below
  // returns and the test fails instead of hanging.
  for (int attempt = 0; !delivered && attempt < 2; ++attempt) {
    ASSERT_TRUE(clock_.AwaitSleepers());
    clock_.Advance(5s);
  }
  EXPECT_OK(callers_.Wait());
  EXPECT_FALSE(Deliver(kMeasured));
}

class MatrixTest : public ExtensionTest {
 protected:
  // An operation is being sent, and stays so until Release().
  MatrixTest() {
    extension_ = NewMatrixExtension(host_, kId);
    module_->on_call = [this](const std::string&) -> Status {
      released_.Wait();
      return {};
    };
    EXPECT_OK(Start("TurnOn"));
    // Shows that "TurnOn" has its turn and is blocked in sending, and takes its call off the
    // record, so later counts leave it out.
    AwaitCalls(1);
  }

  // Unblocks the callers even when a test ends early, before the members of the base class are
  // destroyed.
  ~MatrixTest() override { Release(); }

  static Object Bitmap(char fill) { return {{"Bitmaps", List{Blob{std::string(768, fill)}}}}; }

  // Starts one operation more than may wait, so that the rest are known to wait when one returns.
  void Overfill(size_t room, const std::string& action, const Object& args = {}) {
    for (size_t count = 0; count <= room; ++count) EXPECT_OK(Start(action, args));
    // The operation being sent and `room` waiting ones remain; the one too many has returned.
    EXPECT_TRUE(Eventually([&] { return callers_.Size() == room + 1; }));
  }

  FakeModule::Calls Release() {
    released_.Cancel();
    EXPECT_OK(callers_.Wait());
    return module_->TakeCalls();
  }

  const CancelableContext released_ = Context().WithCancel();
};

TEST_F(MatrixTest, RefusesBadArgumentsBeforeQueueing) {
  EXPECT_TRUE(Run("SetBrightness", {{"Brightness", 101.0}}).Is(serial::kErrInvalidActionParams));
  EXPECT_TRUE(Run("SetBitmap", {{"Bitmaps", List{5}}}).Is(serial::kErrInvalidActionParams));
  EXPECT_FALSE(Run("SetBitmap", {{"Bitmaps", List{"AQID"}}}));
  // Nothing was queued by the refused calls, and the "TurnOn" of the fixture was taken off the
  // record earlier.
  EXPECT_THAT(Release(), IsEmpty());
}

TEST_F(MatrixTest, SendsOnlyTheNewestOfABurstOfBitmaps) {
  Overfill(1, "SetBitmap", Bitmap('\1'));
  EXPECT_OK(Run("SetBitmap", Bitmap('\2')));

  const FakeModule::Calls calls = Release();
  // One picture of 12 pieces, although three were given: the waiting caller sends whichever is
  // newest at its turn.
  ASSERT_EQ(calls.size(), 12U);
  EXPECT_THAT(calls.front(), StartsWith("SendUserData 7 FE EA 00 0C 02"));
}

TEST_F(MatrixTest, DropsWhatAFullQueueRefusesAndNeverShowsItInPlaceOfANewerBitmap) {
  Overfill(5, "TurnOff");
  EXPECT_TRUE(log_.Has("Operation skipped because queue is full"));
  EXPECT_OK(Run("SetBitmap", Bitmap('\1')));
  // The five waiting "TurnOff" operations only. The bitmap found the queue full, so it was stored
  // but not sent.
  EXPECT_EQ(Release().size(), 5U);

  EXPECT_OK(Run("SetBitmap", Bitmap('\2')));
  // The first pixel byte is 02, so the stored older picture was replaced and not sent first.
  EXPECT_THAT(module_->TakeCalls().at(0), StartsWith("SendUserData 7 FE EA 00 0C 02"));
}

}  // namespace
}  // namespace velmor::zigbee
