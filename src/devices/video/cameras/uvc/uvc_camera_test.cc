/*
 * Drives a UVC camera from its device entry to pictures and AVI files against a fake USB backend,
 * so no hardware is needed. The fixture turns FakeCamera descriptions into a FakeUvc, makes a
 * context from its factory and builds the camera through an entry, as a caller would. Tests then
 * change the fake while the camera lives (open codes, replugs) and read its counts of open
 * devices, streams and probes to see that nothing stays open. Making another camera through the
 * fixture replaces uvc_, so the counts then speak of the newest backend.
 */
#include "devices/video/cameras/uvc/uvc_camera.h"

#include <gmock/gmock.h>

#include <atomic>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/image/decode.h"
#include "base/path.h"
#include "devices/video/uvc/uvc_testing.h"
#include "net/rtsp/server_testing.h"
#include "platform/log/log.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using uvc::FakeCamera;
using uvc::FakeFormat;
using uvc::FakeFrame;

class UvcCameraTest : public testing::Test {
 protected:
  void SetUp() override { log::SetProcessLogger(log::Logger()); }

  // Built once and shared, so that tests can compare a snapshot byte for byte with what the fake
  // camera sent.
  static const std::string& Picture() {
    static const std::string kPicture = rtsp::TestJpeg(320, 240);
    return kPicture;
  }

  // A camera of two MJPEG sizes and an uncompressed one, sending 20 pictures a second.
  static FakeCamera Webcam(std::string serial, std::string product = "Webcam C310") {
    // The frame intervals come out as 30, 25 and 20 pictures a second. Sizes 2 and 3 differ in
    // rate alone, which makes the rate decide between them. The MJPEG format stays last because a
    // test removes it with pop_back().
    return {.descriptor = {.vid = 0x046D, .pid = 0x081B, .sn = serial, .pname = product},
            .formats = {FakeFormat(uvc::kSubtypeUncompressed, {FakeFrame(1, 1920, 1080, 333'333)}),
                        FakeFormat(uvc::kSubtypeMjpeg, {FakeFrame(1, 160, 120, 333'333),
                                                        FakeFrame(2, 320, 240, 400'000),
                                                        FakeFrame(3, 320, 240, 500'000)})},
            .picture = Picture(),
            .frame_gap = 50ms};
  }

  // Keeps the fake in uvc_ as well, since the tests steer and count through it after the context
  // has gone to the entry. Inside the fixture this name hides the type velmor::Context, which
  // therefore needs its qualified name here.
  std::shared_ptr<uvc::Context> Context(std::vector<FakeCamera> cameras) {
    uvc_ = std::make_shared<uvc::FakeUvc>(std::move(cameras));
    return std::make_shared<uvc::Context>(MUST(uvc::Init(uvc_->Factory())));
  }

  // The vendor and product match those of Webcam(). An empty serial still finds a camera that has
  // one, such as "S1". The cast gives the tests Core() and the other members of the concrete
  // class.
  std::shared_ptr<UvcCamera> Camera(std::vector<FakeCamera> cameras, std::string serial = "") {
    UvcEntry entry;
    entry.vendor_id = 0x046D;
    entry.product_id = 0x081B;
    entry.serial_number = std::move(serial);
    entry.context = Context(std::move(cameras));
    return std::dynamic_pointer_cast<UvcCamera>(MUST(NewUvcCameraFromEntry(entry)));
  }

  // Must stay above environment_, whose initializer reads the path; members are also destroyed in
  // reverse, so the variable goes before the folder it names.
  TemporaryFolder root_ = MUST(TemporaryFolder::Create());
  ScopedEnvironment environment_{"LOOMIX_ROOT", root_.Path()};
  std::shared_ptr<uvc::FakeUvc> uvc_;
};

TEST_F(UvcCameraTest, NamesTheCameraAfterTheDevice) {
  const auto camera = Camera({Webcam("S1")}, "S1");
  EXPECT_EQ(camera->Info().device_id, "Camera046D.081B.S1");
  EXPECT_EQ(camera->Info().name, "Webcam C310");
  EXPECT_EQ(camera->Info().model_name, "UVCCamera");

  // Without a product name the camera falls back to a fixed name, and its display name adds vendor
  // and product to tell it from others.
  const auto nameless = Camera({Webcam("", "")});
  EXPECT_EQ(nameless->Info().name, "USB Camera");
  EXPECT_EQ(nameless->DefaultDisplayName(), "USB Camera 046D.081B");
  // The defaults overwrite what was set before: the name "x" and the true flag must both be gone.
  CameraInfo info{.name = "x", .store_image = true};
  CameraInfoSetDefaultForUvcCamera(info, *nameless);
  EXPECT_EQ(info.name, "USB Camera 046D.081B");
  EXPECT_EQ(info.capture_type, CaptureType::kPicture);
  EXPECT_FALSE(info.store_image);

  EXPECT_EQ(ErrorText(NewUvcCameraFromEntry(RtspEntry())), "wrong entry type RTSP for UVC camera");
  EXPECT_EQ(ErrorText(NewUvcCameraFromEntry(UvcEntry())), "nil uvc context");
  EXPECT_EQ(camera->StreamVideo().error().Text(), "RTSP uri not supported");
}

// The other camera is listed first and neither has a serial number, so a search by serial alone
// would return "Another". Only the product 0x081B against 0x0999 tells them apart.
TEST_F(UvcCameraTest, TheEntryFindsItsOwnCameraAmongOthers) {
  FakeCamera other = Webcam("");
  other.descriptor.pid = 0x0999;
  other.descriptor.pname = "Another";
  UvcEntry entry;
  entry.vendor_id = 0x046D;
  entry.product_id = 0x081B;
  entry.context = Context({other, Webcam("")});
  EXPECT_EQ(MUST(NewUvcCameraFromEntry(entry))->Info().name, "Webcam C310");
}

// The uncompressed 1920x1080 size is the largest but is no MJPEG, so three profiles remain. Of the
// two at 320x240 the one with 25 pictures a second wins over the one with 20.
TEST_F(UvcCameraTest, ProfilesTakeTheBestMjpegSize) {
  const auto camera = Camera({Webcam("S1")});
  // The formats can be read only while the device is open; BestProfile() below works after Close()
  // because the tried profiles are kept.
  ASSERT_OK(camera->Core().Open());
  const std::vector<Profile> profiles = camera->Core().GetCachedProfiles({}, false);
  camera->Core().Close();
  ASSERT_EQ(profiles.size(), 3u);
  EXPECT_EQ(profiles[0].String(), "MJPEG 160x120 30fps");
  EXPECT_EQ(profiles[1].frame_rate, 25);
  EXPECT_EQ(camera->Core().BestProfile({}).String(), "MJPEG 320x240 25fps");
  EXPECT_FALSE(camera->Core().IsUsing());
  EXPECT_EQ(uvc_->OpenDevices(), 0);
}

TEST_F(UvcCameraTest, TakesPicturesAndRecordsAvi) {
  const auto camera = Camera({Webcam("S1")});
  const Snapshot snapshot = MUST(camera->TakeSnapshot({}, {}));
  EXPECT_EQ(MUST(image::Decode(snapshot.bytes)).GetSize().width, 320);
  EXPECT_EQ(uvc_->OpenDevices(), 0);

  // The name asks for mp4, but the recording is an AVI file and its extension is changed to match.
  const Video video = MUST(camera->RecordVideo({}, {}, 1s, root_.Path(), "clip.mp4"));
  EXPECT_EQ(video.filename, JoinPath(root_.Path(), "clip.avi"));
  const std::string avi = MUST(ReadFile(video.filename));
  // The index chunk "idx1" follows the frames in an AVI file, so finding it shows that the
  // recording was finished and not just begun.
  EXPECT_NE(avi.find("idx1"), std::string::npos);
  EXPECT_EQ(uvc_->Streams(), 0);
}

TEST_F(UvcCameraTest, APictureIsAWholeFrameAndNeverOneCutShort) {
  const std::string& whole = Picture();
  FakeCamera glitching = Webcam("S1");
  // Sent ahead of the good picture: half a JPEG, an empty frame, 300 bytes that are no JPEG, and a
  // picture without its last two bytes, where the end marker stands. Each must be passed over
  // until the whole one comes.
  glitching.first_frames = {whole.substr(0, whole.size() / 2), "", std::string(300, 'x'),
                            whole.substr(0, whole.size() - 2)};
  EXPECT_TRUE(MUST(Camera({glitching})->TakeSnapshot({}, {})).bytes == whole);

  FakeCamera broken = Webcam("S1");
  // Now every frame lacks its last byte, so the snapshot keeps reading until its 5 second limit
  // and then reports broken frames instead of a timeout.
  broken.picture = whole.substr(0, whole.size() - 1);
  EXPECT_EQ(ErrorText(Camera({broken})->TakeSnapshot({}, {})), "the camera gave no whole picture");
  EXPECT_EQ(uvc_->OpenDevices(), 0);
}

TEST_F(UvcCameraTest, ACameraOfLessThanAPictureASecondStillRecords) {
  FakeCamera slow = Webcam("S1");
  // An interval of 20'000'000 is two seconds, or 0.5 pictures a second, which is cut to a rate of
  // 0. The fake still sends a frame each 50 ms, so the one second recording has content.
  slow.formats = {FakeFormat(uvc::kSubtypeMjpeg, {FakeFrame(1, 320, 240, 20'000'000)})};
  const auto camera = Camera({slow});
  const Result<Video> video = camera->RecordVideo({}, {}, 1s, root_.Path(), "slow.avi");
  ASSERT_OK(video);
  const std::string avi = MUST(ReadFile(video->filename));
  EXPECT_NE(avi.find("idx1"), std::string::npos);
}

TEST_F(UvcCameraTest, ACameraWithoutMjpegHasNoProfile) {
  FakeCamera raw = Webcam("S1");
  // Removes the MJPEG format, leaving only the uncompressed one.
  raw.formats.pop_back();
  const auto camera = Camera({raw});
  // The leading space is real: the message starts with the encoding, which is empty in the profile
  // returned when there is none.
  EXPECT_EQ(ErrorText(camera->TakeSnapshot({}, {})), " profile not support");
  EXPECT_EQ(ErrorText(camera->RecordVideo({}, {}, 1s, root_.Path(), "")),
            "error when capturing video:  profile not support");
  // The recording fails before its file is created, so the folder stays empty.
  EXPECT_EQ(MUST(ListFolder(root_.Path())).size(), 0u);
}

TEST_F(UvcCameraTest, TheSelfTestAdvisesOnABusyOrMissingDriver) {
  FakeCamera busy = Webcam("S1");
  // This code reads back as "busy" and leads to advice on the port, while the -1 below leads to
  // advice on the driver.
  busy.open_code = -6;
  const std::optional<TestRoutineFailure> failure = Camera({busy})->RunTestRoutine({});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, "Acquire device");
  EXPECT_EQ(failure->problem, "busy");
  EXPECT_EQ(failure->suggestion, "Try to reconnect with a different port");

  FakeCamera driverless = Webcam("S1");
  driverless.open_code = -1;
  EXPECT_EQ(Camera({driverless})->RunTestRoutine({})->suggestion,
            "Please check whether libusb compatible driver is installed");
  EXPECT_FALSE(Camera({Webcam("S1")})->RunTestRoutine({}));
}

TEST_F(UvcCameraTest, AFailedOpenKeepsNothingThatGoesStaleOnAReplug) {
  const auto camera = Camera({Webcam("S1")});
  // Fails the first opening after the camera object was made. Had the failed attempt kept its
  // device, the replug below would leave it with a dead reference.
  uvc_->SetOpenCode(0, -6);  // Another program holds it.
  EXPECT_EQ(ErrorText(camera->TakeSnapshot({}, {})), "uvc open: busy");
  uvc_->SetOpenCode(0, 0);
  uvc_->Replug(0);  // Within the watcher's 10 seconds, so that the camera stays.
  EXPECT_TRUE(MUST(camera->TakeSnapshot({}, {})).bytes == Picture());

  // The self-test opens the camera by itself, so the same sequence of failure and replug is run
  // through it too.
  uvc_->SetOpenCode(0, -6);
  EXPECT_EQ(camera->RunTestRoutine({})->problem, "busy");
  uvc_->SetOpenCode(0, 0);
  uvc_->Replug(0);
  EXPECT_FALSE(camera->RunTestRoutine({}));
  EXPECT_EQ(uvc_->OpenDevices(), 0);
}

TEST_F(UvcCameraTest, StopsAtOnceWhileAFetchWaitsForAFrame) {
  FakeCamera quiet = Webcam("S1");
  quiet.frame_gap = 0s;  // It streams, but sends no frame: a still image would wait 5 seconds.
  const auto camera = Camera({quiet});
  camera->Capture(true);
  // Three profiles tried, then the stream of the first still image.
  ASSERT_TRUE(Eventually([&] { return uvc_->Probes() >= 4; }));
  const auto start = std::chrono::steady_clock::now();
  camera->Capture(false);
  // Two seconds lie well under the 5 second wait for a still image, so the stop must have come
  // from cancelling the fetch and not from its timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(uvc_->Streams(), 0);
  EXPECT_EQ(uvc_->OpenDevices(), 0);

  // Cancelled before the call: the snapshot must report the cancellation and still close the
  // device that it opened.
  const CancelableContext caller = velmor::Context().WithCancel();
  caller.Cancel();
  const Result<Snapshot> snapshot = camera->TakeSnapshot(caller, {});
  EXPECT_TRUE(snapshot.Is(kErrCanceled)) << ErrorText(snapshot);
  EXPECT_EQ(uvc_->OpenDevices(), 0);
}

TEST_F(UvcCameraTest, StopsAfterTheProbeOfOneProfileAndTakesNoPictureThen) {
  FakeCamera slow = Webcam("S1");
  slow.start_delay = 300ms;  // Each of its three sizes takes that long to try.
  const auto camera = Camera({slow});
  camera->Capture(true);
  ASSERT_TRUE(Eventually([&] { return uvc_->Probes() >= 1; }));
  camera->Capture(false);
  // One probe was under way when the capture was switched off, and a second may have begun just
  // before; a third would mean that the cancellation went unseen.
  EXPECT_LE(uvc_->Probes(), 2);
  EXPECT_EQ(uvc_->OpenDevices(), 0);
  // What it did not try stays untried: the next picture tries every size again.
  EXPECT_TRUE(MUST(camera->TakeSnapshot({}, {})).bytes == Picture());
  EXPECT_EQ(camera->Core().BestProfile({}).String(), "MJPEG 320x240 25fps");
}

TEST_F(UvcCameraTest, SwitchingVideoOffDuringARecordingFinishesItsFile) {
  const auto camera = Camera({Webcam("S1")});
  CameraInfo info{.capture_type = CaptureType::kVideo, .interval = 1};
  camera->SetCameraInfo(info);
  camera->Capture(true);
  const std::string day = JoinPath(camera->OutputFolder(), DateFolderName());
  // The day's folder may not exist yet, so a failed listing counts as "not yet". The size of
  // 50'000 bytes makes sure that frames are being written when the capture is switched off.
  EXPECT_TRUE(Eventually([&] {
    const auto entries = ListFolder(day);
    return entries && !entries->empty() &&
           MUST(Stat(JoinPath(day, (*entries)[0].name))).size > 50'000;
  }));
  // A self-test while the capture has the camera open passes without touching it.
  EXPECT_FALSE(camera->RunTestRoutine({}));
  camera->Capture(false);
  const auto entries = MUST(ListFolder(day));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(MUST(ReadFile(JoinPath(day, entries[0].name))).find("idx1"), std::string::npos);
  EXPECT_EQ(uvc_->OpenDevices(), 0);
}

}  // namespace
}  // namespace velmor::video
