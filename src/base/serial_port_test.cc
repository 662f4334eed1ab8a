/*
 * Runs a port against a pseudo-terminal, so that bytes, full queues and hang-ups pass through the
 * kernel's terminal code without hardware. The fixture gives every test a new terminal and read
 * buffer. What a test does at the device's end shows at the port.
 */
#include "base/serial_port.h"

#include <array>
#include <optional>

#include "base/task.h"
#include "support/expect.h"
#include "support/pseudo_terminal.h"

namespace velmor {
namespace {

class SerialPortTest : public testing::Test {
 protected:
  PseudoTerminal device_;
  std::array<char, 512> buffer_{};
};

TEST_F(SerialPortTest, PassesEveryByteValueUnchangedAtAnyRate) {
  SerialPort port = MUST(SerialPort::Open(device_.Path(), {.baud_rate = 250000}));
  std::string every_byte;
  for (int byte = 0; byte < 256; ++byte) every_byte.push_back(static_cast<char>(byte));

  device_.Send(every_byte);
  std::string received;
  // One read may give fewer than the 256 bytes sent.
  while (received.size() < every_byte.size()) {
    received.append(buffer_.data(), MUST(port.Read({}, buffer_)));
  }
  EXPECT_EQ(received, every_byte);

  ASSERT_OK(port.Write({}, every_byte));
  EXPECT_EQ(device_.Receive(every_byte.size()), every_byte);
}

TEST_F(SerialPortTest, WritesMoreThanTheKernelQueues) {
  SerialPort port = MUST(SerialPort::Open(device_.Path(), {}));
  const std::string data(300'000, 'x');

  TaskGroup writer;
  // Write() waits for room once the queue is full, so it must run beside Receive(), which makes
  // that room.
  ASSERT_OK(writer.Spawn([&](const Context& context) { return port.Write(context, data); }));
  EXPECT_EQ(device_.Receive(data.size()), data);
  EXPECT_OK(writer.Wait());
}

TEST_F(SerialPortTest, TellsSilenceFromAHangUp) {
  SerialPort port =
      MUST(SerialPort::Open(device_.Path(), {.data_bits = 7, .parity = Parity::kEven}));
  EXPECT_EQ(MUST(port.ReadAvailable(buffer_)), 0U);
  EXPECT_TRUE(port.Read(Context().WithTimeout(10ms), buffer_).Is(kErrDeadlineExceeded));

  device_.Unplug();
  // A read of no bytes and EIO both come out as this error.
  EXPECT_TRUE(port.Read({}, buffer_).Is(kErrHungUp));
  EXPECT_TRUE(port.Write({}, "x").Is(kErrHungUp));
}

// The terminal's claim does not hold against root, as whom a hub runs: the Zigbee utility opened
// the manager's dongle as well, set its line again and took half of its replies.
TEST_F(SerialPortTest, APortInUseIsRefusedToASecondUser) {
  std::optional<SerialPort> port = MUST(SerialPort::Open(device_.Path(), {}));
  // The lock belongs to the open file, not the process, so a second open conflicts even here.
  EXPECT_EQ(ErrorText(SerialPort::Open(device_.Path(), {})), "device or resource busy");

  port.reset();
  EXPECT_OK(SerialPort::Open(device_.Path(), {}));
}

TEST_F(SerialPortTest, RefusesWhatIsNoPortAndImpossibleSettings) {
  EXPECT_TRUE(SerialPort::Open("/dev/no-such-port", {}).Is(kErrNotFound));
  // This opens, but it is no terminal, so reading its line settings fails.
  EXPECT_FALSE(SerialPort::Open("/dev/null", {}));
  EXPECT_FALSE(SerialPort::Open(device_.Path(), {.baud_rate = 0}));
  // 4 - 5 wraps to a huge unsigned index, which the table's size check refuses.
  EXPECT_FALSE(SerialPort::Open(device_.Path(), {.data_bits = 4}));
  EXPECT_FALSE(SerialPort::Open(device_.Path(), {.stop_bits = StopBits::kOneAndAHalf}));
}

}  // namespace
}  // namespace velmor
