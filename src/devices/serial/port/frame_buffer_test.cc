#include "devices/serial/port/frame_buffer.h"

#include <gmock/gmock.h>

#include <string>
#include <vector>

namespace velmor::serial {
namespace {

using testing::ElementsAre;

// A frame is '<', the digit n, n bytes and '>'.
class FrameBufferTest : public testing::Test {
 protected:
  FrameCut Take(std::string_view bytes, FrameBuffer::Handle handle) {
    if (bytes.empty()) return FrameCut::Partial();
    if (bytes[0] != '<') return FrameCut::NoFrame();
    if (bytes.size() < 2) return FrameCut::Partial();
    if (bytes[1] < '0' || bytes[1] > '9') return FrameCut::NoFrame();

    const size_t size = static_cast<size_t>(bytes[1] - '0') + 3;
    if (bytes.size() < size) return FrameCut::Partial();
    if (bytes[size - 1] != '>') return FrameCut::NoFrame();
    if (handle == FrameBuffer::Handle::kYes) frames_.emplace_back(bytes.substr(2, size - 3));
    return FrameCut::Frame(size);
  }

  std::vector<std::string> frames_;
  FrameBuffer buffer_{std::bind_front(&FrameBufferTest::Take, this), 16};
};

TEST_F(FrameBufferTest, FindsEveryFrameAfterNoiseWhateverTheReadsThatCarryIt) {
  for (const std::string_view chunk :
       {"<1a><1", "b>", "x<1c", ">", "<2d", "d><", "1e>", "<<", "1f", ">noise<1g", "><1h>"}) {
    buffer_.Feed(chunk);
  }
  EXPECT_THAT(frames_, ElementsAre("a", "b", "c", "dd", "e", "f", "g", "h"));
  EXPECT_EQ(buffer_.Kept(), "");
}

TEST_F(FrameBufferTest, TellsWhatItDropped) {
  const FrameBuffer::Fed fed = buffer_.Feed("ab<1c>d<1e>");
  EXPECT_EQ(fed.frames, 2);
  EXPECT_EQ(fed.dropped, 3);
}

TEST_F(FrameBufferTest, APartialFrameAfterNoiseGivesWayToAWholeOneFurtherOn) {
  // The "<9" would want twelve bytes.
  buffer_.Feed("x<9");
  buffer_.Feed("<1a");
  EXPECT_THAT(frames_, ElementsAre());
  buffer_.Feed("><1b>");
  EXPECT_THAT(frames_, ElementsAre("a", "b"));
}

TEST_F(FrameBufferTest, APartialFrameAfterAFrameIsWaitedFor) {
  buffer_.Feed("<1a><9<1b>");
  EXPECT_THAT(frames_, ElementsAre("a"));
  EXPECT_EQ(buffer_.Kept(), "<9<1b>");

  // Its own bytes show that it is none, and what came behind it is read.
  buffer_.Feed("<1c");
  buffer_.Feed("><1d>");
  EXPECT_THAT(frames_, ElementsAre("a", "b", "c", "d"));

  buffer_.Feed("<9123");
  buffer_.Feed("456789>");
  EXPECT_THAT(frames_, ElementsAre("a", "b", "c", "d", "123456789"));

  // A read that begins with a frame shows it to be noise, and what came after it is read first.
  buffer_.Feed("<9<1e>");
  EXPECT_EQ(frames_.size(), 5);
  buffer_.Feed("<1f>");
  EXPECT_THAT(frames_, ElementsAre("a", "b", "c", "d", "123456789", "e", "f"));
}

TEST(FrameBufferLookingPastTest, AFrameFurtherOnShowsAPartialOneToBeNoiseAlsoAfterAFrame) {
  std::vector<std::string> frames;
  FrameBuffer buffer(
      [&frames](std::string_view bytes, FrameBuffer::Handle handle) {
        if (bytes.size() < 3) return bytes[0] == '[' ? FrameCut::Partial() : FrameCut::NoFrame();
        if (bytes[0] != '[') return FrameCut::NoFrame();
        if (bytes[1] == '*') return FrameCut::Partial();  // Says it is ever so long.
        if (bytes[2] != ']') return FrameCut::NoFrame();
        if (handle == FrameBuffer::Handle::kYes) frames.emplace_back(1, bytes[1]);
        return FrameCut::Frame(3);
      },
      64, FrameBuffer::LookPast::kAlways);
  for (const std::string_view chunk : {"[a][*[", "b][", "c]"}) buffer.Feed(chunk);
  EXPECT_THAT(frames, ElementsAre("a", "b", "c"));
}

// A frame is '<', a byte n, n bytes and '>'; a whole one that is checked costs its size.
TEST(FrameBufferLookingPastTest, ChecksEachPlaceAtMostOnceWhileAPartialFrameIsKept) {
  std::vector<std::string> frames;
  size_t checked = 0;
  FrameBuffer buffer(
      [&](std::string_view bytes, FrameBuffer::Handle handle) {
        if (bytes[0] != '<') return FrameCut::NoFrame();
        if (bytes.size() < 2) return FrameCut::Partial();
        const size_t size = static_cast<uint8_t>(bytes[1]) + size_t{3};
        if (bytes.size() < size) return FrameCut::Partial();
        checked += size;
        if (bytes[size - 1] != '>') return FrameCut::NoFrame();
        if (handle == FrameBuffer::Handle::kYes) frames.emplace_back(bytes.substr(2, size - 3));
        return FrameCut::Frame(size);
      },
      1024, FrameBuffer::LookPast::kAlways);

  // A header that claims 255 bytes, then places that each look like a frame until their end.
  std::string lying = "<\xFF";
  for (int i = 0; i < 50; ++i) lying += "<\x01!!";
  buffer.Feed(lying);
  for (int i = 0; i < 50; ++i) buffer.Feed(".");
  EXPECT_LE(checked, 50 * 4);

  buffer.Feed("<\x01z>");
  EXPECT_THAT(frames, ElementsAre("z"));
}

}  // namespace
}  // namespace velmor::serial
