#include "devices/video/cameras/rtsp/rtsp_camera.h"

#include <gmock/gmock.h>

#include <atomic>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/image/decode.h"
#include "base/path.h"
#include "devices/video/media/file_builder.h"
#include "net/rtsp/server_testing.h"
#include "platform/log/log.h"
#include "platform/log/log_testing.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using rtsp::ScriptedServer;
using rtsp::TestReply;
using rtsp::TestRequest;
using testing::HasSubstr;
using testing::Not;

class Counter final : public EventObserver {
 public:
  void OnNotify(const Event& event) override {
    if (image::Decode(event.payload.snapshot.bytes)) ++pictures;
  }
  std::atomic<int> pictures = 0;
};

class RtspCameraTest : public testing::Test {
 public:
  static const std::string& Picture() {
    static const std::string kPicture = rtsp::TestJpeg(320, 240);
    return kPicture;
  }

 protected:
  void SetUp() override { log::SetProcessLogger(log::Logger()); }

  TemporaryFolder root_ = MUST(TemporaryFolder::Create());
  ScopedEnvironment environment_{"LOOMIX_ROOT", root_.Path()};
  ScriptedServer camera_{rtsp::JpegCamera(Picture())};
};

TEST_F(RtspCameraTest, EntriesNameTheCameraAfterTheHost) {
  const struct {
    std::string_view url, name;
  } cases[] = {{"rtsp://u:p@cam.local:8554/live", "RTSP(cam.local:8554)"},
               {"rtsp://10.0.0.9/live", "RTSP(10.0.0.9)"},
               {"rtsp:///live", "RTSP"},
               {"rtsp://cam:x/live", "RTSP"}};
  for (const auto& [url, name] : cases) EXPECT_EQ(RtspSourceDefaultName(url), name) << url;

  RtspEntry entry;
  entry.device_id = "RTSP-0A1B";
  entry.url = "rtsp://u:p@cam.local:8554/live";
  const CameraPointer camera = MUST(NewRtspCameraFromEntry(entry));
  EXPECT_EQ(camera->Info().device_id, "RTSP-0A1B");
  EXPECT_EQ(camera->Info().name, "RTSP(cam.local:8554)");
  EXPECT_EQ(camera->DeviceProperties().at(0).value, "rtsp://u:p@cam.local:8554/live");
  EXPECT_EQ(ErrorText(NewRtspCameraFromEntry(UvcEntry{})), "wrong entry type UVC for Image RTSP");
}

TEST_F(RtspCameraTest, TakesSnapshotsAndRecordsAvi) {
  RtspCamera camera(camera_.Url());
  const Snapshot snapshot = MUST(camera.TakeSnapshot({}, {}));
  EXPECT_TRUE(image::Decode(snapshot.bytes));

  const Video video = MUST(camera.RecordVideo({}, {}, 1s, root_.Path(), "clip.mp4"));
  EXPECT_EQ(video.filename, JoinPath(root_.Path(), "clip.avi"));
  EXPECT_TRUE(MUST(Stat(video.filename)).size > 0);
  EXPECT_EQ(MUST(camera.StreamVideo()).rtsp, camera_.Url());
}

TEST_F(RtspCameraTest, CredentialsOfARequestReplaceThoseOfTheUrl) {
  std::vector<std::string> logins;
  std::mutex mutex;
  const ScriptedServer locked([&](const TestRequest& request, net::Stream& stream) {
    const auto login = request.headers.find("Authorization");
    if (request.method == "DESCRIBE" && login == request.headers.end()) {
      return TestReply(request, "401 Unauthorized", "WWW-Authenticate: Basic realm=\"c\"\r\n");
    }
    if (request.method == "DESCRIBE") {
      const std::lock_guard lock(mutex);
      logins.push_back(login->second);
    }
    return rtsp::JpegCamera(Picture())(request, stream);
  });
  RtspCamera camera(locked.Url("own:one@"));
  ASSERT_OK(camera.TakeSnapshot({}, {}));
  ASSERT_OK(camera.TakeSnapshot({}, {.use_userinfo = Credentials{"asked", "two"}}));
  const std::lock_guard lock(mutex);
  // Each snapshot probes first: two sessions each.
  EXPECT_EQ(logins, (std::vector<std::string>{"Basic b3duOm9uZQ==", "Basic b3duOm9uZQ==",
                                              "Basic YXNrZWQ6dHdv", "Basic YXNrZWQ6dHdv"}));
}

TEST_F(RtspCameraTest, ABadUrlFailsEveryCallWithoutItsPassword) {
  RtspCamera camera("rtsp://admin:s3cret@cam:x/live");
  const std::string error = ErrorText(camera.TakeSnapshot({}, {}));
  EXPECT_THAT(error, HasSubstr("admin:xxxxx@"));
  EXPECT_THAT(error, Not(HasSubstr("s3cret")));
  const std::optional<TestRoutineFailure> failure = camera.RunTestRoutine({});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, "Take snapshot");
  EXPECT_THAT(failure->problem, Not(HasSubstr("s3cret")));
  EXPECT_EQ(MUST(camera.StreamVideo()).rtsp, "rtsp://admin:s3cret@cam:x/live");
}

TEST_F(RtspCameraTest, CapturesPicturesUntilSwitchedOff) {
  RtspCamera camera(camera_.Url());
  const auto counter = std::make_shared<Counter>();
  camera.Register(counter);
  camera.Capture(true);
  EXPECT_TRUE(Eventually([&] { return counter->pictures >= 2; }));
  camera.Capture(false);
  const int seen = counter->pictures;
  EXPECT_FALSE(camera.Settings().enabled);
  EXPECT_EQ(counter->pictures, seen);
}

// A camera that answers every request, PLAY included, but sends pictures only in its first
// `sessions` sessions; in the later ones it stays silent. `plays` counts the sessions.
ScriptedServer::Answer SilentAfter(int sessions, std::atomic<int>& plays) {
  return [sessions, &plays](const TestRequest& request, net::Stream& stream) -> std::string {
    if (request.method == "DESCRIBE") {
      return TestReply(request, "200 OK", "", rtsp::kJpegDescription);
    }
    if (request.method != "PLAY" || plays++ >= sessions) return TestReply(request);
    return rtsp::JpegCamera(RtspCameraTest::Picture())(request, stream);
  };
}

TEST_F(RtspCameraTest, StopsAtOnceWhileAFetchWaitsForAPicture) {
  const log::CapturedLog log;
  std::atomic<int> plays = 0;
  // The trial session sends its picture; the fetches after it never get one, and would wait for
  // it for 5 seconds.
  const ScriptedServer silent(SilentAfter(1, plays));
  auto camera = std::make_unique<RtspCamera>(silent.Url());
  camera->SetDeviceId("RTSP-SILENT");
  const auto counter = std::make_shared<Counter>();
  camera->Register(counter);

  const auto stopped_within = [](const std::function<void()>& stop) {
    const auto start = std::chrono::steady_clock::now();
    stop();
    return std::chrono::steady_clock::now() - start;
  };
  camera->Capture(true);
  ASSERT_TRUE(Eventually([&] { return plays >= 2; }));
  EXPECT_LT(stopped_within([&] { camera->Capture(false); }), 2s);
  EXPECT_FALSE(camera->Settings().enabled);
  EXPECT_TRUE(log.Has("INFO RTSP-SILENT - Stop capturing images"));
  EXPECT_FALSE(log.Has("Take snapshot")) << "a fetch cut short by the stop is no failure";
  EXPECT_EQ(counter->pictures, 0);

  // The same for the trial at the start of capture, and for dropping the camera.
  plays = 1;
  camera->Capture(true);
  ASSERT_TRUE(Eventually([&] { return plays >= 2; }));
  EXPECT_LT(stopped_within([&] { camera.reset(); }), 2s);

  // A snapshot on demand ends with its caller's context.
  RtspCamera asked(silent.Url());
  const CancelableContext caller = Context().WithCancel();
  TaskGroup canceller;
  ASSERT_OK(canceller.Spawn([&](const Context& task) {
    if (Eventually([&] { return plays >= 3 || task.Done(); }) && !task.Done()) caller.Cancel();
  }));
  Result<Snapshot> snapshot = Error("not taken");
  EXPECT_LT(stopped_within([&] { snapshot = asked.TakeSnapshot(caller, {}); }), 2s);
  EXPECT_TRUE(snapshot.Is(kErrCanceled)) << ErrorText(snapshot);
}

TEST_F(RtspCameraTest, SwitchingVideoOffFinishesTheHoursFile) {
  RtspCamera camera(camera_.Url());
  camera.SetDeviceId("RTSP-CAM");
  CameraInfo info{.capture_type = CaptureType::kVideo, .interval = 1};
  info.properties = camera.DeviceProperties();
  camera.SetCameraInfo(info);
  camera.Capture(true);
  const std::string day = JoinPath(camera.OutputFolder(), DateFolderName());
  EXPECT_TRUE(Eventually([&] {
    const auto entries = ListFolder(day);
    return entries && !entries->empty() &&
           MUST(Stat(JoinPath(day, (*entries)[0].name))).size > 100'000;
  }));
  camera.Capture(false);
  const auto entries = MUST(ListFolder(day));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(entries[0].name, testing::EndsWith("RTSP-CAMautomated.avi"));
  const std::string avi = MUST(ReadFile(JoinPath(day, entries[0].name)));
  EXPECT_NE(avi.find("idx1"), std::string::npos);
}

}  // namespace
}  // namespace velmor::video
