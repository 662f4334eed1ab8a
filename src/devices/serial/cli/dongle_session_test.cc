#include "devices/serial/cli/dongle_session.h"

#include <thread>

#include "base/file.h"
#include "devices/serial/port/core_testing.h"
#include "devices/serial/zigbee/v2/file_transfer.h"
#include "support/expect.h"

// What would take the real time-outs; the system tests have the rest.

namespace velmor::serial_cli {
namespace {

using zigbee_v2::Command;

constexpr char kOutOfSequence = 0x03;
constexpr char kInvalidFileChecksum = static_cast<char>(0xE5);

// A reply to `frame` with the status `status` and no data.
std::string Reply(std::string_view frame, char status) {
  return zigbee_v2::WithChecksum(std::string("\x50\x07\x00", 3) + std::string(frame.substr(3, 2)) +
                                 status);
}

class DongleSessionTest : public testing::Test {
 protected:
  DongleSessionTest() { EXPECT_OK(WriteFile(image_, "")); }

  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  const std::string image_ = folder_.Path("image");
  serial::FakeCore port_;
  DongleSession session_{port_, 200ms};
};

TEST_F(DongleSessionTest, ASilentDongleIsAskedFiveTimesAndGetsNoHeader) {
  EXPECT_EQ(ErrorText(session_.UpgradeFirmware({}, image_)),
            "request timed out: context deadline exceeded");

  ASSERT_TRUE(Eventually([&] { return port_.Written().size() >= 5; }));
  EXPECT_EQ(port_.Written(), std::vector(5, Encode(zigbee_v2::FileTransferEnd())));
}

TEST_F(DongleSessionTest, LostRequestsAreRepeatedAndAnUnansweredRestartIsNoFailure) {
  port_.SetDevice([&](std::string_view frame) {
    const bool lost = port_.Written().size() == 2;
    if (!lost && frame != zigbee_v2::Encode({Command::kHardwareRestart})) port_.Deliver(frame);
    return Status();
  });

  EXPECT_OK(session_.UpgradeFirmware({}, image_));
  EXPECT_EQ(port_.Written().at(1), port_.Written().at(2));
}

// A dongle answers in the order that it is asked, and a chunk that was sent again since its reply
// was late is answered twice: the second reply is no verdict on the next chunk.
TEST_F(DongleSessionTest, TheLateReplyToARepeatedChunkIsNotTakenForTheNext) {
  ASSERT_OK(WriteFile(image_, std::string(300, 'x')));
  const std::string first_chunk =
      Encode(zigbee_v2::PlanFileTransfer(std::string(300, 'x')).chunks[0]);
  std::atomic<bool> answering_late = false;
  std::jthread late_answers;
  bool seen = false;
  port_.SetDevice([&](std::string_view frame) {
    if (frame != first_chunk) {
      // What comes later is answered later.
      EXPECT_TRUE(Eventually([&] { return !answering_late; }));
      port_.Deliver(frame);
    } else if (!std::exchange(seen, true)) {
      answering_late = true;
      late_answers = std::jthread([&, frame = std::string(frame)] {
        std::this_thread::sleep_for(300ms);
        port_.Deliver(frame);
        std::this_thread::sleep_for(100ms);
        // The dongle refuses the same chunk again, as out of sequence.
        port_.Deliver(Reply(frame, kOutOfSequence));
        answering_late = false;
      });
    }
    return Status();
  });

  EXPECT_OK(session_.UpgradeFirmware({}, image_));
}

// The verdict on the file is the dongle's last reply: one that answered a chunk twice has it still
// to come when the file's checksum is answered.
TEST_F(DongleSessionTest, ARefusalOfTheFileAfterAnExtraReplyFailsTheUpgrade) {
  const zigbee_v2::FileTransfer transfer = zigbee_v2::PlanFileTransfer("");
  const std::string checksum = Encode(transfer.checksum);
  std::jthread late_verdict;
  port_.SetDevice([&](std::string_view frame) {
    port_.Deliver(frame == checksum ? Reply(Encode(transfer.header), 0) : std::string(frame));
    if (frame == checksum) {
      late_verdict = std::jthread([&, frame = std::string(frame)] {
        std::this_thread::sleep_for(100ms);
        port_.Deliver(Reply(frame, kInvalidFileChecksum));
      });
    }
    return Status();
  });

  EXPECT_EQ(ErrorText(session_.UpgradeFirmware({}, image_)), "invalid crc32 checkum");
}

// A dongle that repeats its verdict on the file without end held the upgrade for as long as it did.
TEST_F(DongleSessionTest, ADongleThatRepeatsItsVerdictHoldsTheUpgradeUpForTwoReplyLimitsAtMost) {
  const std::string checksum = Encode(zigbee_v2::PlanFileTransfer("").checksum);
  std::atomic<bool> repeating = true;
  std::jthread repeats;
  port_.SetDevice([&](std::string_view frame) {
    port_.Deliver(std::string(frame));
    if (frame == checksum) {
      repeats = std::jthread([&, frame = std::string(frame)] {
        const Deadline end = DeadlineAfter(3s);
        while (repeating && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(50ms);
          port_.Deliver(frame);
        }
      });
    }
    return Status();
  });

  const Deadline began = std::chrono::steady_clock::now();
  EXPECT_OK(session_.UpgradeFirmware({}, image_));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
  repeating = false;
}

}  // namespace
}  // namespace velmor::serial_cli
