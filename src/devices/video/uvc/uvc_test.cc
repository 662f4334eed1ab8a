/*
 * Checks the mapping of library codes, the text of descriptors and the way of frames from the
 * camera to the reader's stream. The streaming tests build their context from the factory of a
 * FakeUvc, use its cameras through the ordinary wrapper and push frames by hand. The first test
 * uses the real library instead, and passes only on a machine where that finds no camera.
 */
#include "devices/video/uvc/uvc.h"

#include <gmock/gmock.h>

#include "devices/video/uvc/uvc_testing.h"
#include "support/expect.h"

namespace velmor::uvc {
namespace {

TEST(UvcTest, TheLibraryFindsNoCameraHere) {
  Context context = MUST(Init());
  EXPECT_EQ(ErrorText(context.FindDevices()), "no device");
  EXPECT_TRUE(context.FindDevice(0, 0, "").error().Is(kErrNoDevice));
}

TEST(UvcTest, MapsResultCodes) {
  const struct {
    int code;
    std::string_view text;
  } cases[] = {{-1, "io error"},         {-4, "no device"},    {-6, "busy"},
               {-52, "callback exists"}, {-99, "other error"}, {-13, "undefined error"}};
  for (const auto& [code, text] : cases) EXPECT_EQ(CheckResult(code).error().Text(), text);
  EXPECT_TRUE(CheckResult(-6).error().Is(kErrBusy));
  EXPECT_OK(CheckResult(0));
}

TEST(UvcTest, DescribesFrames) {
  const FrameDesc both = FakeFrame(1, 640, 480, 333'333, 3);
  EXPECT_TRUE(both.IsStillImageSupported());
  EXPECT_TRUE(both.IsFixedFrameRate());
  const FrameDesc still = FakeFrame(2, 640, 480, 333'333, 1);
  EXPECT_TRUE(still.IsStillImageSupported());
  EXPECT_FALSE(still.IsFixedFrameRate());
  EXPECT_TRUE(still.Intervals().empty());
  EXPECT_EQ(still.DebugString(),
            "[2]: 640x480\nStill image support: true\nFixed frame rate: false\n"
            "Default interval: 333333\nMin interval: 333333\nMax interval: 333333\nStep: 0\n");
  EXPECT_EQ(DescriptorSubtypeText(6), "MJPEG");
  EXPECT_EQ(DescriptorSubtypeText(4), "Uncompressed");
  EXPECT_EQ(DescriptorSubtypeText(16), "16");
}

// Both cameras share their vendor and product numbers, so only the serial number tells them apart.
// B2 has neither formats nor a picture, so streaming is tested with A1, at index 0.
class StreamingTest : public testing::Test {
 protected:
  std::shared_ptr<FakeUvc> uvc_ = std::make_shared<FakeUvc>(std::vector<FakeCamera>{
      {.descriptor = {.vid = 0x046D, .pid = 0x0825, .sn = "A1"},
       .formats = {FakeFormat(kSubtypeMjpeg, {FakeFrame(1, 640, 480, 333'333)})},
       .picture = "jpeg"},
      {.descriptor = {.vid = 0x046D, .pid = 0x0825, .sn = "B2"}}});
  Context context_ = MUST(Init(uvc_->Factory()));
};

TEST_F(StreamingTest, FindsDevicesBySerialNumber) {
  EXPECT_EQ(MUST(context_.FindDevices()).size(), 2u);
  EXPECT_EQ(MUST(MUST(context_.FindDevice(0, 0, ""))->Descriptor()).sn, "A1");
  EXPECT_EQ(MUST(MUST(context_.FindDevice(0x046D, 0x0825, "B2"))->Descriptor()).sn, "B2");
  EXPECT_TRUE(context_.FindDevice(0x046D, 0x0826, "").error().Is(kErrNoDevice));
}

TEST_F(StreamingTest, AReaderThatTakesNothingLosesOnlyTheNewestFrames) {
  std::unique_ptr<Device> device = MUST(context_.FindDevice(0, 0, "A1"));
  ASSERT_OK(device->Open());
  const StreamControl control = MUST(device->GetStreamControl(kFrameFormatMjpeg, 640, 480, 30));
  EXPECT_TRUE(device->GetStreamControl(kFrameFormatMjpeg, 1, 1, 30).error().Is(kErrInvalidMode));
  const auto stream = MUST(device->StartStreaming(control));
  // Offers frames 0 to 99 on this thread. The intake alone takes 60, so the stream is sure to
  // reach its 10 however late the forwarding task runs, which is why the next check waits.
  ASSERT_TRUE(uvc_->Deliver(0, 100));
  EXPECT_TRUE(Eventually([&] { return stream->Size() == 10; }));
  device->StopStreaming();
  // The stream is closed after what it held.
  int received = 0;
  while (stream->Receive({})) ++received;
  EXPECT_EQ(received, 10);

  // A new stream starts empty.
  const auto next = MUST(device->StartStreaming(control));
  EXPECT_EQ(next->Size(), 0u);
  ASSERT_TRUE(uvc_->Deliver(0, 1));
  // Deliver() numbers its frames from 0 in each call, while a frame left over from the first
  // stream would carry 10 or more.
  EXPECT_EQ(MUST(next->Receive(velmor::Context().WithTimeout(10s))).sequence, 0u);
  device->StopStreaming();
  device->StopStreaming();  // Not streaming: nothing to do.
  device->Destroy();
  device->Destroy();
  // The fake counts devices opened and not yet closed, so 0 means that Destroy() closed the camera
  // without a call of Close().
  EXPECT_EQ(uvc_->OpenDevices(), 0);
}

}  // namespace
}  // namespace velmor::uvc
