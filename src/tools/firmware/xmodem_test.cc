#include "tools/firmware/xmodem.h"

#include "support/expect.h"
#include "support/pseudo_terminal.h"

// Whole transfers are tested against a real receiver by the system tests. Here are the receivers
// that misbehave.

namespace velmor::firmware {
namespace {

const std::string kEot = "\x04";
const std::string kAck = "\x06";
const std::string kNak = "\x15";
const std::string kCan = "\x18";

TEST(XmodemTest, RetriesAndGivesUpAsTheReceiverAnswers) {
  // The one block of an empty image, in checksum mode.
  const std::string block = "\x01\x01\xFE\x1A" + std::string(127, '\0') + "\x1A";
  const struct {
    std::string answers;
    int64_t result;
    std::string sent;  // Not looked at where a failure drops what is still queued.
  } cases[] = {
      {"x" + kCan + "x" + kNak + kAck + kAck, 128, block + kEot},
      {kNak + kNak + kCan + "x" + kAck + kNak + kAck, 128, block + block + block + kEot + kEot},
      {kCan + kCan, kCanceledByRemote, kAck},
      {std::string(15, 'x'), kNoSync, kCan + kCan + kCan},
      {kNak + kCan + kCan, kCanceledByRemote, ""},
      {kNak + "xxxxx" + kAck + kAck, kTransmitError, ""},
      {kNak + kAck + "xxxxx" + kAck, kEndNotAcknowledged, ""},
  };
  UpdateLog log = MUST(UpdateLog::Open("/dev/null"));
  for (const auto& [answers, result, sent] : cases) {
    PseudoTerminal receiver;
    SerialPort port = MUST(SerialPort::Open(receiver.Path(), {}));
    receiver.Send(answers);

    EXPECT_EQ(XmodemTransmit(port, "", 30s, log), result);
    EXPECT_EQ(receiver.Receive(sent.size()), sent);
  }
}

TEST(XmodemTest, ASilentReceiverIsNoSync) {
  const PseudoTerminal receiver;
  SerialPort port = MUST(SerialPort::Open(receiver.Path(), {}));
  UpdateLog log = MUST(UpdateLog::Open("/dev/null"));

  EXPECT_EQ(XmodemResultText(XmodemTransmit(port, "image", 1ms, log)), "no sync");
}

}  // namespace
}  // namespace velmor::firmware
