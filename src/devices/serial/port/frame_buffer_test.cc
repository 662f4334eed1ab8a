#include "devices/serial/port/frame_buffer.h"

#include <gmock/gmock.h>

#include <vector>

namespace velmor::serial {
namespace {

using testing::ElementsAre;

// A frame is one byte in brackets.
class FrameBufferTest : public testing::Test {
 protected:
  size_t Take(std::string_view bytes) {
    if (bytes.size() < 3 || bytes[0] != '[' || bytes[2] != ']') return 0;
    frames_.push_back(bytes[1]);
    return 3;
  }

  std::vector<char> frames_;
  FrameBuffer buffer_{std::bind_front(&FrameBufferTest::Take, this), 8};
};

TEST_F(FrameBufferTest, JoinsDeliveriesAndRecoversAtOneThatBeginsWithAFrame) {
  for (const std::string_view chunk : {"[a][b", "]", "noise[c]", "[d][", "e]"}) buffer_.Feed(chunk);
  EXPECT_THAT(frames_, ElementsAre('a', 'b', 'd', 'e'));
  EXPECT_EQ(buffer_.Kept(), "");
}

TEST_F(FrameBufferTest, KeepsOnlyTheNewestNoise) {
  EXPECT_FALSE(buffer_.Feed("0123456"));
  EXPECT_FALSE(buffer_.Feed("789"));
  EXPECT_EQ(buffer_.Kept(), "23456789");
}

}  // namespace
}  // namespace velmor::serial
