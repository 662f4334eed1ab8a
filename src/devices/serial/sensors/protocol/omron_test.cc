/*
 * Checks one request byte for byte, reads it back, and goes through the errors of ParseFrame() one
 * by one.
 */
#include "devices/serial/sensors/protocol/omron.h"

#include "devices/serial/sensors/protocol/checksum.h"
#include "support/expect.h"

namespace velmor::omron {
namespace {

TEST(OmronFrameTest, WritesAndReadsFrames) {
  const std::string bytes = FrameBytes({.address = kLatestDataLong});
  EXPECT_EQ(DumpBytes(bytes), "52 42 05 00 01 21 50 E2 4B");

  // The start of a next frame must count neither in the size nor in the checksum.
  const Frame frame = MUST(ParseFrame(bytes + "RB"));
  EXPECT_EQ(frame.size, bytes.size());
  EXPECT_EQ(frame.payload->address, kLatestDataLong);
  // Length 2 covers the checksum alone, so the frame is sound but has no payload.
  EXPECT_FALSE(
      MUST(ParseFrame(sensors::kModbusChecksum.Append(BytesFromDump("52 42 02 00")))).payload);
}

TEST(OmronFrameTest, SaysWhatIsWrong) {
  const std::pair<std::string, std::string_view> cases[] = {
      {BytesFromDump("52 42 05 00 01"), "frame too short"},
      {BytesFromDump("52 43 05 00 01 21"), "invalid header"},
      {BytesFromDump("52 42 05 00 01 21 50 E2"), "data too short"},
      {BytesFromDump("52 42 05 00 01 21 50 E2 4C"), "checksum unmatch"},
      {BytesFromDump("52 42 00 00 01 21"), "checksum unmatch"},
      {sensors::kModbusChecksum.Append(BytesFromDump("52 42 04 00 01 21")), "payload too short"}};
  // Length 4 leaves two payload bytes, one fewer than command and address need, although the
  // checksum is right.
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ErrorText(ParseFrame(bytes)), text);
}

}  // namespace
}  // namespace velmor::omron
