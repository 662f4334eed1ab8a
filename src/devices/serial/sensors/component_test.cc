/*
 * Drives each kind of sensor through the component, with a fake port, a clock that moves when told
 * to and a recorder of events. A test plugs in a device, delivers bytes or lets time pass, then
 * compares the written requests or the recorded events. Time-driven tests wait until the tasks are
 * asleep before they move the clock, since a task that is not yet asleep would miss the step.
 */
#include "devices/serial/sensors/component.h"

#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "base/clock_testing.h"
#include "devices/serial/family/event_testing.h"
#include "devices/serial/port/core_testing.h"
#include "devices/serial/sensors/pca3xx_master.h"
#include "devices/serial/sensors/protocol/checksum.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::sensors {
namespace {

using serial::DeviceType;
using serial::OnlineStatus;
using testing::ElementsAre;

class SensorsTest : public testing::Test {
 protected:
  SensorsTest() {
    entry_.id = "ttyUSB0";
    component_.AddDataEventObserver(events_);
  }

  // Plugs in a device of `type`, as `entry_` describes it, in place of the one before.
  void Plug(DeviceType type) {
    auto core = std::make_unique<serial::FakeCore>();
    // Taken before the core is moved into the device. It stays valid after a removal because
    // `device_` still holds the device, so tests can look at the port of a device that is gone.
    port_ = core.get();
    entry_.type = type;
    ASSERT_OK(component_.AddSerialDevice({}, entry_, std::move(core)));
    device_ = component_.GetSerialDevices().at(0);
  }

  // The values that `chunks` give.
  List Receive(const std::vector<std::string>& chunks) {
    for (const std::string& chunk : chunks) port_->Deliver(chunk);

    List values;
    for (const serial::Event& event : events_.Take()) {
      if (const auto* generic = std::get_if<serial::GenericData>(&event.payload)) {
        values.push_back(generic->data);
      }
    }
    return values;
  }

  // Lets time pass between two moments at which `tasks` are asleep.
  void Pass(Duration duration, size_t tasks = 1) {
    // The first wait makes sure that the sleeps have begun before the clock moves. The second lets
    // the woken tasks finish their work and sleep again, so that what they wrote can be checked.
    ASSERT_TRUE(clock_.AwaitSleepers(tasks));
    clock_.Advance(duration);
    ASSERT_TRUE(clock_.AwaitSleepers(tasks));
  }

  // Starts a read of one register, whose outcome goes to `outcome`.
  void StartModbusRead(Result<Value>& outcome, Value timeout = 200,
                       std::atomic<bool>* done = nullptr) {
    // The numbers are odd on purpose of conversion: 257 loses its high bits and becomes 1, the
    // text "3" reads as 3, and 1.5 registers count as 1. The request is thus the one that begins
    // 01 03 0000 0001.
    const serial::Args args(Object{{"SlaveAddress", 257},
                                   {"FunctionCode", "3"},
                                   {"NumberOfRegister", 1.5},
                                   {"Timeout", std::move(timeout)}});
    // `outcome` and `done` are captured from the caller, so both must last until callers_.Wait()
    // has returned.
    ASSERT_OK(callers_.Spawn([this, args, &outcome, done](const Context& context) {
      outcome = device_->GetActions().at("GetModbusData")(context, args);
      if (done != nullptr) *done = true;
    }));
  }

  log::CapturedLog log_;
  TestClock clock_;
  serial::EventRecorder events_;
  serial::DeviceEntry entry_;
  // Declared after the clock and the recorder, so it is destroyed before them; its destructor
  // still runs Clear().
  Component component_{clock_};
  serial::FakeCore* port_ = nullptr;
  std::shared_ptr<serial::Device> device_;
  // Declared last and so destroyed first, while the device that its tasks use still exists.
  TaskGroup callers_;
};

TEST_F(SensorsTest, ADeviceAnnouncesItsComingAndItsRemovalButNotTheShutdown) {
  const auto become = [](const serial::Event& event) {
    return std::get<serial::DeviceAliveData>(event.payload).become;
  };
  entry_.name = "Till scanner";
  Plug(DeviceType::kBarcode);
  component_.Remove("ttyUSB0");
  EXPECT_FALSE(port_->IsRunning());

  const std::vector<serial::Event> events = events_.Take();
  ASSERT_EQ(events.size(), 3);
  EXPECT_EQ(std::get<serial::DeviceInfoData>(events[0].payload).model, "Till scanner");
  EXPECT_EQ(become(events[1]), OnlineStatus::kOnline);
  EXPECT_EQ(become(events[2]), OnlineStatus::kOffline);

  // Clear() announces no removal: the two events are the receiver's info and its coming online,
  // where Remove() above gave a third.
  Plug(DeviceType::kGps);
  component_.Clear();
  EXPECT_EQ(events_.Take().size(), 2);
}

TEST_F(SensorsTest, ADeviceTellsItsOwnModelWhenItIsListedWithItsPredecessorsRecord) {
  class Lister final : public DeviceHandler {
   public:
    explicit Lister(const Component& component) : component_(component) {}
    void SerialDeviceAdded(serial::Device& /*device*/) override { component_.GetSerialDevices(); }
    void SerialDeviceRemoved(serial::Device& /*device*/) override {}

   private:
    const Component& component_;
  } lister(component_);

  // The stored record has the same id but another model. The handler lists the devices from within
  // its call about the new one, which loads that record; the first event must name the GPS
  // receiver all the same.
  component_.SetDeviceBasics({{.device_id = "ttyUSB0", .model_name = "Barcode"}});
  component_.SetDeviceHandler(&lister);
  Plug(DeviceType::kGps);
  // The handler is a local of this test and the component outlives it, so the component must be
  // cleared before the test returns.
  component_.Clear();

  EXPECT_EQ(std::get<serial::DeviceInfoData>(events_.Take().at(0).payload).model, "GPS");
}

TEST_F(SensorsTest, APortThatDoesNotOpenLeavesNothing) {
  entry_.type = DeviceType::kTr7a;
  entry_.port = "/nonexistent/ttyUSB0";
  // Add() makes a real port, unlike Plug(), and the path does not exist. The failed start must
  // leave neither a device in the list nor an event.
  EXPECT_FALSE(component_.Add({}, entry_));
  EXPECT_TRUE(component_.GetSerialDevices().empty());
  EXPECT_TRUE(events_.Take().empty());
}

TEST_F(SensorsTest, BarcodesEndAtTheDelimiter) {
  // With no delimiter, or with "0xD" and its odd number of digits, each read is a code. "0" is
  // plain text, so "102" gives "1", and the 2 that no delimiter follows gives nothing. Two
  // delimiters in a row give no empty code, the byte 0xFF and the blank are kept, and 257 bytes
  // without a delimiter are dropped, which leaves "A".
  const struct {
    std::string delimiter;
    std::vector<std::string> chunks;
    List barcodes;
  } cases[] = {
      {"", {"12", "3\r"}, {"12", "3\r"}},
      {"0x0D", {"123\r45", "6\r"}, {"123", "456"}},
      {"0x0d0A", {"1\r", "\n"}, {"1"}},
      {";", {"A;;\xFF ;"}, {"A", "\xFF "}},
      {"0", {"102"}, {"1"}},
      {"0xD", {"1\r2"}, {"1\r2"}},
      {";", {std::string(257, 'x'), "A;"}, {"A"}},
  };
  for (const auto& row : cases) {
    entry_.delimiter = row.delimiter;
    Plug(DeviceType::kBarcode);
    EXPECT_EQ(Receive(row.chunks), row.barcodes) << row.delimiter;
  }
}

TEST_F(SensorsTest, ModbusOperationsTakeTurnsAndWaitTheirWholeTime) {
  Plug(DeviceType::kModbus);
  // Comes before any operation. The exchange empties its buffer before it writes, or these bytes
  // would stand in front of the reply and the parse would fail.
  port_->Deliver("stale");
  Result<Value> first;
  Result<Value> second;
  StartModbusRead(first);
  // Once the first operation sleeps it holds the line. If the second started sooner, either could
  // win the turn.
  ASSERT_TRUE(clock_.AwaitSleepers());
  StartModbusRead(second);

  // The whole reply is there at once, yet after 199 of the 200 ms there is still a single request.
  // At 200 ms the first operation returns 0x0102, which is 258; the second then writes its own,
  // hears nothing for 200 ms and times out.
  port_->Deliver(kModbusChecksum.Append(BytesFromDump("01 03 02 0102")));
  Pass(199ms);
  EXPECT_THAT(port_->Written(), ElementsAre(BytesFromDump("01 03 0000 0001 840A")));
  Pass(1ms);
  clock_.Advance(200ms);

  ASSERT_OK(callers_.Wait());
  EXPECT_EQ(MUST(first)["ResponseData"], Value(List{258}));
  EXPECT_EQ(ErrorText(second), "timout, no response");
}

// A caller that left after its request was written, such as a client that hung up, still has the
// slave's reply coming within its time: the next operation took it, with its own, for its reply.
TEST_F(SensorsTest, AModbusReplyToACallerThatLeftIsNotTakenForTheNext) {
  Plug(DeviceType::kModbus);
  const CancelableContext leaving = Context().WithCancel();
  const serial::Args args(Object{{"SlaveAddress", 1}, {"FunctionCode", 3}, {"Timeout", 200}});
  Result<Value> first;
  ASSERT_OK(callers_.Spawn([&](const Context& /*context*/) {
    first = device_->GetActions().at("GetModbusData")(leaving, args);
  }));
  // The sleep follows the write, so the request is out by now. A cancellation before that could
  // end the operation without any reply on its way.
  ASSERT_TRUE(clock_.AwaitSleepers());
  leaving.Cancel();
  Result<Value> second;
  StartModbusRead(second);
  (void)Eventually([&] { return port_->Written().size() == 2; }, 200ms);

  // This answers the caller that left. The line is held for the full 200 ms, and the next
  // operation discards the bytes before it writes, so it returns 0x0203, which is 515, and not
  // 258.
  port_->Deliver(kModbusChecksum.Append(BytesFromDump("01 03 02 0102")));
  ASSERT_TRUE(clock_.AwaitSleepers());
  clock_.Advance(200ms);
  ASSERT_TRUE(Eventually([&] { return port_->Written().size() == 2; }));
  port_->Deliver(kModbusChecksum.Append(BytesFromDump("01 03 02 0203")));
  ASSERT_TRUE(clock_.AwaitSleepers());
  clock_.Advance(200ms);

  ASSERT_OK(callers_.Wait());
  EXPECT_EQ(MUST(second)["ResponseData"], Value(List{515}));
}

TEST_F(SensorsTest, AModbusTimeOutPastAMinuteIsRefusedAsTextAsAsANumber) {
  Plug(DeviceType::kModbus);
  // The first is the largest 64-bit integer, as text, and 9.3e18 is more than such an integer
  // holds. The next two are one past the bound of 60'000, as a number and as text.
  const Value timeouts[] = {"9223372036854775807", 9.3e18, 60'001, "60001", -1};
  for (size_t index = 0; index < std::size(timeouts); ++index) {
    SCOPED_TRACE(index);
    const Value& timeout = timeouts[index];
    Result<Value> outcome;
    std::atomic<bool> done = false;
    StartModbusRead(outcome, timeout, &done);
    // The test clock stands still, so a time that was accepted would be slept for good. The loop
    // gives the refusal about two real seconds; after that, removing the device ends the sleep, so
    // that Wait() returns and the test fails instead of hanging.
    for (int tries = 0; tries < 200 && !done; ++tries) std::this_thread::sleep_for(10ms);
    if (!done) component_.Remove("ttyUSB0");
    ASSERT_OK(callers_.Wait());
    ASSERT_TRUE(done) << "it held the line";
    EXPECT_EQ(ErrorText(outcome), "invalid action parameters");
  }

  // The bound itself is allowed: the operation sleeps its 60 seconds and ends with the time-out,
  // not with a refusal.
  Result<Value> outcome;
  StartModbusRead(outcome, "60000");
  ASSERT_TRUE(clock_.AwaitSleepers());
  clock_.Advance(60s);
  ASSERT_OK(callers_.Wait());
  EXPECT_EQ(ErrorText(outcome), "timout, no response");
}

TEST_F(SensorsTest, RemovalEndsAModbusOperation) {
  Plug(DeviceType::kModbus);
  Result<Value> outcome;
  StartModbusRead(outcome);
  ASSERT_TRUE(clock_.AwaitSleepers());

  // The caller's context is never canceled. The exchange sleeps under the device's own context,
  // which the removal ends, so the operation returns without the clock moving.
  component_.Remove("ttyUSB0");
  ASSERT_OK(callers_.Wait());
  EXPECT_TRUE(outcome.Is(kErrCanceled));
}

TEST_F(SensorsTest, TheEnvironmentSensorIsAskedForBothRecordsAtEachInterval) {
  entry_.interval_ms = 5000;
  Plug(DeviceType::kOmron2jcieBu01);
  Pass(4999ms);
  EXPECT_THAT(port_->Written(), ElementsAre());

  // Nothing is written at the start: the first request goes out at 5000 ms and the second after
  // the pause of 50 ms. Addresses stand low byte first, so 21 50 is 0x5021 and 13 50 is 0x5013.
  Pass(1ms);
  Pass(50ms);
  EXPECT_THAT(port_->Written(), ElementsAre(BytesFromDump("52 42 05 00 01 21 50 E2 4B"),
                                            BytesFromDump("52 42 05 00 01 13 50 F7 2B")));
}

TEST_F(SensorsTest, ASilentLoggerIsAskedEightTimesWhoItIs) {
  entry_.interval_ms = 2000;
  Plug(DeviceType::kTr7a);
  // Two sleeping tasks are awaited during the first seven seconds and one during the last three.
  // In these ten seconds the request 35 goes out eight times and the request 33 once, although the
  // entry asks for an interval of 2000 ms.
  for (int second = 0; second < 7; ++second) Pass(1s, 2);
  Pass(3s);

  std::vector<std::string> expected(8, BytesFromDump("01 35 00 00 00 3A FD"));
  expected.push_back(BytesFromDump("01 33 00 00 00 1D 64"));
  EXPECT_EQ(port_->Written(), expected);
}

TEST_F(SensorsTest, ALoggersReplyEndsWhereItsChecksumHolds) {
  const auto reply = [](std::string_view dump) {
    return kXmodemChecksum.Append(BytesFromDump(dump).append(7, 0));
  };
  const std::string readings = reply("01 33 06 0000 D204 EEEE DE03 0000 0000 0000");
  Plug(DeviceType::kTr7a);

  // The first readings are cut after 21 bytes, short of the 24 that come before their checksum, so
  // they have to be joined across two reads.
  const List values = Receive({readings.substr(0, 21), readings.substr(21), readings + "extra",
                               reply("01 33 15 0000 0000 0000 0000 0000 0000 0000"),
                               reply("01 35 06 0000 00000000 78563C12 00000000"),
                               reply("01 35 06 0000 00000000 0A000000 00000000"), readings});
  ASSERT_EQ(values.size(), 2);
  EXPECT_EQ(values[0]["Model"], Value(""));
  // Values stand low byte first: D204 is 1234, and (1234 - 1000) / 10 gives 23.4. DE03 is 990 and
  // gives -1.0, and 0 gives -100.0. EEEE falls outside this rule and gives -1000.0. The serial
  // number comes from 0A000000, which is 10, written as the hexadecimal A.
  EXPECT_EQ(values[1], Value(Object{{"Model", "TR72A"},
                                    {"SerialNumber", "A"},
                                    {"Ch1", 23.4},
                                    {"Ch2", -1000.0},
                                    {"Ch1_max", -1.0},
                                    {"Ch1_min", -100.0},
                                    {"Ch2_max", -100.0},
                                    {"Ch2_min", -100.0}}));
}

TEST_F(SensorsTest, TheBusMasterAsksEachAddressInTurnUntilItIsStopped) {
  Plug(DeviceType::kHannaPca3xx);
  // The entry sets no interval, so the sweep begins after the default 300 seconds. Each request is
  // followed by 500 ms of sleep, so two such steps bring the third request, which is the first to
  // address 2. Clear() then ends the sweep in its pause.
  Pass(300s);
  Pass(500ms);
  Pass(500ms);
  component_.Clear();
  EXPECT_THAT(port_->Written(),
              ElementsAre(":0103160B0004D7\r\n", ":010314060003DF\r\n", ":0203160B0004D6\r\n"));
}

TEST_F(SensorsTest, TheBusMasterKeepsWhatAControllerToldUntilItRefuses) {
  Plug(DeviceType::kHannaPca3xx);
  const auto& master = dynamic_cast<const Pca3xxMaster&>(*device_);
  // None of these reads gives an event, and the log line is the one for a read without a message.
  EXPECT_EQ(Receive({":01831406020A\r\n", ":0103080001\r\n:\r\n", "01030600000000000000\r\n"}),
            List());
  EXPECT_TRUE(log_.Has("ERROR failed to parse message: <nil>"));

  // Noise and the broken-off ":01" come before the message, which is itself spread over three
  // reads. Its values are hundredths: 03e8 is 1000 and gives 10.0, 02bc is 700 and gives 7.0.
  const List values = Receive({std::string(5000, 'x') + ":01:01030803e802bc", "271009c400\r",
                               "\n:01030600050000800000\r\n"});
  ASSERT_EQ(values.size(), 2);
  EXPECT_EQ(
      values[0],
      Value(Object{
          {"Address", 1}, {"Chlorine", 10.0}, {"pH", 7.0}, {"ORP", 100.0}, {"Temperature", 25.0}}));
  EXPECT_EQ(values[1]["Error"]["Status"], Value(5));
  EXPECT_EQ(values[1]["Error"]["Flags"]["HardwareError"], Value(true));
  EXPECT_EQ(values[1]["Error"]["Flags"]["NoReagent"], Value(false));
  EXPECT_EQ(values[1]["Warning"]["Flags"]["NoTempCalibration"], Value(true));
  // The status did not displace the reading: each kind of message is kept beside the other until a
  // refusal, as below, drops both.
  EXPECT_TRUE(master.GetMostRecentReading(1) && master.GetMostRecentRegisterStatus(1));

  EXPECT_THAT(
      Receive({":0183160B0200\r\n"}),
      ElementsAre(Value(Object{{"Address", 1}, {"ErrorCode", "02"}, {"ErrorDescription", ""}})));
  EXPECT_FALSE(master.GetMostRecentReading(1) || master.GetMostRecentRegisterStatus(1));
}

}  // namespace
}  // namespace velmor::sensors
