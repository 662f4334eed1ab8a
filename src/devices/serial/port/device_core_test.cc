/*
 * Runs the core against a pseudo terminal that plays the device. The fixture is both handlers at
 * once: the read loop puts chunks and error texts into channels, and the test thread takes them
 * out under a common time limit.
 */
#include "devices/serial/port/device_core.h"

#include "base/channel.h"
#include "base/task.h"
#include "support/expect.h"
#include "support/pseudo_terminal.h"

namespace velmor::serial {
namespace {

class DeviceCoreTest : public testing::Test, public SerialDataHandler, public SerialErrorHandler {
 protected:
  void SetUp() override {
    core_.SetDataHandler(this);
    core_.SetErrorHandler(this);
    ASSERT_OK(core_.Start());
  }

  void OnSerialDataReceived(std::string_view bytes) override {
    // Does not wait for room, since a blocked handler would hold up the read loop.
    chunks_.TrySend(std::string(bytes));
  }
  void OnErrorReceived(const Error& error) override { errors_.TrySend(error.Text()); }

  const Context limit_ = Context().WithTimeout(30s);
  Channel<std::string> chunks_{2500};
  Channel<std::string> errors_{100};
  PseudoTerminal device_;
  // Last, so that it is built when the device has a path, and destroyed, which ends its read loop,
  // before the channels go.
  DeviceCore core_{device_.Path(), {}};
};

TEST_F(DeviceCoreTest, DeliversBytesInOrderInBoundedChunks) {
  // Each number is its own offset, "0123456789101214...", so a lost or swapped piece shows. The
  // last one is "2496", which makes exactly 2500 bytes: the channel has room even if each arrives
  // alone.
  std::string sent;
  while (sent.size() < 2500) sent += std::to_string(sent.size());
  device_.Send(sent);

  std::string received;
  while (received.size() < sent.size()) {
    const std::string chunk = MUST(chunks_.Receive(limit_));
    EXPECT_LE(chunk.size(), 1000U);
    received += chunk;
  }
  EXPECT_EQ(received, sent);
}

TEST_F(DeviceCoreTest, RestartsAndSendsNothingWhileStopped) {
  EXPECT_EQ(ErrorText(core_.Start()), "open serial port " + device_.Path() + ": already opened");

  core_.Stop();
  core_.Stop();
  EXPECT_OK(core_.Write(limit_, "lost"));

  ASSERT_OK(core_.Start());
  ASSERT_OK(core_.Write(limit_, "sent"));
  EXPECT_EQ(device_.Receive(4), "sent");
  device_.Send("x");
  EXPECT_EQ(MUST(chunks_.Receive(limit_)), "x");
}

TEST_F(DeviceCoreTest, ReportsAnUnpluggedDeviceWithoutSpinning) {
  EXPECT_FALSE(core_.HasHungUp());
  // Taken before unplugging. The second error comes only after the core's pause of 500 ms, well
  // beyond these 100 ms.
  const Deadline earliest_repeat = DeadlineAfter(100ms);
  device_.Unplug();

  const std::string expected = "read from serial port " + device_.Path() + ": ";
  EXPECT_TRUE(MUST(errors_.Receive(limit_)).starts_with(expected));
  EXPECT_TRUE(core_.HasHungUp());

  EXPECT_TRUE(MUST(errors_.Receive(limit_)).starts_with(expected));
  EXPECT_GE(std::chrono::steady_clock::now(), earliest_repeat);
}

TEST_F(DeviceCoreTest, StopEndsAWriteThatTheDeviceDoesNotTake) {
  TaskGroup writer;
  ASSERT_OK(writer.Spawn(
      [&](const Context& /*context*/) { return core_.Write({}, std::string(1'000'000, 'x')); }));
  // One byte received proves that the write has begun. Otherwise Stop() might come first, and the
  // write to a closed port would succeed.
  device_.Receive(1);

  core_.Stop();
  EXPECT_TRUE(writer.Wait(limit_).Is(kErrCanceled));
}

}  // namespace
}  // namespace velmor::serial
