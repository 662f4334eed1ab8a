#include "devices/serial/cli/dongle_session.h"

#include "base/file.h"
#include "devices/serial/port/core_testing.h"
#include "devices/serial/zigbee/v2/file_transfer.h"
#include "support/expect.h"

// What would take the real time-outs; the system tests have the rest.

namespace velmor::serial_cli {
namespace {

using zigbee_v2::Command;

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

}  // namespace
}  // namespace velmor::serial_cli
