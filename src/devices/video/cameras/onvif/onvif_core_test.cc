#include "devices/video/cameras/onvif/onvif_core.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/task.h"
#include "devices/video/cameras/errors.h"
#include "devices/video/cameras/onvif/onvif_camera.h"
#include "net/listener.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

TEST(OnvifProfilesTest, FiltersKeepTheCamerasOrderWithinEqualAreas) {
  const std::vector<OnvifProfile> profiles = {
      {"a", "a", 1280, 720, "JPEG", 10},
      {"b", "b", 1920, 1080, "jpeg", 25},
      {"c", "c", 1280, 720, "MJPEG", 5},
      {"d", "d", 3840, 2160, "H264", 30},
      {"e", "e", 3840, 2160, "H265", 30},
      {"f", "f", -1920, -1080, "JPEG", 25},
      {"g", "g", int64_t{1} << 32, int64_t{1} << 32, "JPEG", 1}};
  const auto ids = [](const std::vector<OnvifProfile>& kept) {
    std::vector<std::string> result;
    for (const OnvifProfile& profile : kept) result.push_back(profile.Id());
    return result;
  };
  // Areas past 64 bits come first too, and sides below zero last.
  EXPECT_EQ(ids(FilterAndSortProfiles(profiles, {WithEncoding("JPEG")})),
            (std::vector<std::string>{"g", "b", "a", "c", "f"}));
  EXPECT_EQ(ids(FilterAndSortProfiles(profiles, {WithEncoding("h264")})),
            std::vector<std::string>{"d"});
  EXPECT_EQ(ids(FilterAndSortProfiles(profiles, {WithEncoding("ANY")})).size(), 7u);
  EXPECT_TRUE(FilterAndSortProfiles(profiles, {WithEncoding("H265")}).empty());
  EXPECT_EQ(ids(FilterAndSortProfiles(profiles, {WithId("B")})), std::vector<std::string>{"b"});
  EXPECT_EQ(profiles[3].Description(), "H264,3840x2160,30fps");
}

TEST(OnvifProfilesTest, RefusedCredentialsAreRecognisedThroughWrapping) {
  const Error refused = TransformDomainError(Error("Sender not authorized: no"));
  EXPECT_TRUE(refused.Wrap("get available profile").Is(kErrWrongUsernamePassword));
  EXPECT_FALSE(TransformDomainError(Error("timeout")).Is(kErrWrongUsernamePassword));
}

TEST(OnvifCameraTest, StartsWithTheAutomaticProfileAndMaskedCredentials) {
  OnvifEntry entry;
  entry.uuid = "u";
  entry.xaddr = "http://127.0.0.1:9/onvif/device_service";  // Nobody answers there.
  entry.device = {.name = "Front%20Door", .xaddr = entry.xaddr};
  const CameraPointer camera = MUST(NewOnvifCameraFromEntry(entry));
  auto& onvif = dynamic_cast<OnvifCamera&>(*camera);
  EXPECT_EQ(camera->Info().device_id, "Camera127.0.0.1");
  EXPECT_EQ(camera->Info().name, "Front Door");
  EXPECT_EQ(onvif.GetCurrentCameraProfile(), "velmor-auto");
  EXPECT_EQ(onvif.ListCameraProfiles().size(), 1u);

  onvif.Core()->SetUserPassword("admin", "secret");
  EXPECT_EQ(onvif.Core()->PasswordMask(), "******");
  const auto clone = onvif.Core()->CloneForRequest({.use_userinfo = Credentials{"other", "pw"}});
  EXPECT_EQ(clone->Device().user, "other");
  EXPECT_EQ(onvif.Core()->Device().user, "admin");
  EXPECT_EQ(clone->WithCredentials(MUST(net::Url::Parse("rtsp://x@cam/s"))).ToString(),
            "rtsp://other:pw@cam/s");

  // Stored settings bring the credentials; a password that does not open is no password.
  onvif.SetCameraInfo(CameraInfo{.device_id = "Camera127.0.0.1",
                                 .capture_type = CaptureType::kVideo,
                                 .profile_to_use = "main",
                                 .properties = {{.name = "user", .value = "viewer"},
                                                {.name = "Password", .value = "not sealed"}}});
  EXPECT_EQ(onvif.Core()->Device().user, "viewer");
  EXPECT_EQ(onvif.Core()->Device().password, "");
  EXPECT_EQ(onvif.GetCurrentCameraProfile(), "main");
  EXPECT_EQ(camera->Settings().capture_type, CaptureType::kVideo);
  onvif.SetCameraInfo(std::nullopt);
  EXPECT_EQ(onvif.Core()->Device().user, "");
  EXPECT_EQ(onvif.GetCurrentCameraProfile(), "velmor-auto");

  CameraInfo info{.profile_to_use = "p"};
  CameraInfoSetDefaultForOnvifCamera(info, onvif);
  EXPECT_EQ(info.name, "Front Door");
  EXPECT_EQ(info.profile_to_use, "p");
  EXPECT_EQ(ErrorText(NewOnvifCameraFromEntry(ImageFolderEntry())),
            "wrong entry type Folder for ONVIF camera");
}

TEST(OnvifCameraTest, ManyChangesOfTheSettingsFetchTheProfilesOnceAfterTheFetchUnderWay) {
  // A camera that takes every connection and answers none.
  const net::Listener listener = MUST(net::Listener::Tcp("127.0.0.1:0"));
  std::atomic<int> connections = 0;
  TaskGroup holding;
  MUST(holding.Spawn([&](const Context& context) {
    std::vector<std::unique_ptr<net::Stream>> held;
    while (Result<std::unique_ptr<net::Stream>> stream = listener.Accept(context)) {
      held.push_back(std::move(*stream));
      ++connections;
    }
  }));

  OnvifEntry entry;
  entry.uuid = "u";
  entry.xaddr = fmt::format("http://127.0.0.1:{}/onvif/device_service", listener.Port());
  entry.device = {.xaddr = entry.xaddr};
  {
    const CameraPointer camera = MUST(NewOnvifCameraFromEntry(entry));
    for (int change = 0; change < 50; ++change) {
      camera->SetCameraInfo(
          CameraInfo{.device_id = camera->Info().device_id, .name = fmt::format("n{}", change)});
    }
    ASSERT_TRUE(Eventually([&] { return connections >= 1; }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(connections, 1);
  }
  holding.Stop();
}

}  // namespace
}  // namespace velmor::video
