/*
 * Checks the table of camera kinds, and the order in which the component applies settings, tells
 * its handler and stops cameras. Folder cameras stand in for all kinds, as they need only a
 * directory. The handler can switch capture on from inside its callback, so the tests see a camera
 * that really runs when it is removed or replaced.
 */
#include "devices/video/component/component.h"

#include <gtest/gtest.h>

#include <set>

#include "base/file.h"
#include "devices/video/cameras/folder/folder_camera.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

// Notes the device ids in the order of the calls. With switch_on set it starts capture from within
// OnCameraAdded(), which works only because the component holds no lock then.
class RecordingHandler final : public DeviceHandler {
 public:
  void OnCameraAdded(const CameraPointer& camera) override {
    added.push_back(camera->Info().device_id);
    if (switch_on) camera->Capture(true);
  }
  void OnCameraRemoved(const CameraPointer& camera) override {
    removed.push_back(camera->Info().device_id);
  }

  bool switch_on = false;
  std::vector<std::string> added;
  std::vector<std::string> removed;
};

class NullObserver final : public EventObserver {
 public:
  void OnNotify(const Event& /*event*/) override { ++events; }
  // Atomic, because a capture may notify from its own thread while the test reads the count.
  std::atomic<int> events = 0;
};

TEST(CameraKindsTest, EachEntryTypeHasOneKind) {
  std::set<std::string_view> types;
  for (const CameraKind& kind : CameraKinds()) {
    // insert() reports false for a type already seen, so a second row of the same type fails here
    // and is named.
    EXPECT_TRUE(types.insert(kind.entry_type).second) << kind.entry_type;
  }
  EXPECT_TRUE(types.contains(kEntryFolder));
  EXPECT_TRUE(types.contains(kEntryRtsp));
  EXPECT_TRUE(types.contains(kEntryUvc));

  // The overrides are private in this class, yet NewCamera() can call them, since it sees only the
  // base type.
  class Unknown final : public DeviceEntry {
    std::string Id() const override { return "x"; }
    bool IsValid() const override { return true; }
    std::string_view Type() const override { return "Fax"; }
  };
  EXPECT_EQ(ErrorText(NewCamera(Unknown())), "entry Fax not supported");
}

TEST(CameraComponentTest, AddingAppliesStoredSettingsAndRemovingStopsCapture) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  CameraComponent component;
  RecordingHandler handler;
  handler.switch_on = true;
  auto observer = std::make_shared<NullObserver>();
  component.SetDeviceHandler(&handler);
  component.SetDataEventObserver(observer);

  ImageFolderEntry entry;
  entry.absolute_path = folder.Path();
  entry.id = "ABC";
  const CameraPointer camera = MUST(NewCamera(entry));
  EXPECT_EQ(camera->Info().device_id, "ImageFolderABC");
  // Stored before the camera is added, so the name "Gate" can reach it only through AddCamera()
  // itself.
  component.SetCameraInfos(std::vector<CameraInfo>{{.device_id = "ImageFolderABC",
                                                    .name = "Gate",
                                                    .capture_type = CaptureType::kPicture,
                                                    .interval = 0}});
  component.AddCamera("ImageFolderABC", camera);
  EXPECT_EQ(camera->Info().name, "Gate");
  EXPECT_EQ(component.GetCamera("ImageFolderABC"), camera);
  EXPECT_EQ(handler.added, std::vector<std::string>{"ImageFolderABC"});
  // The handler's call to Capture(true) has taken effect by the time AddCamera() returns.
  EXPECT_TRUE(camera->Settings().enabled);

  ASSERT_OK(WriteFile(folder.Path() + "/a.jpg", "picture"));
  // One file must give one event, which proves that both the observer and the capture are
  // connected before the removal is tested.
  ASSERT_TRUE(Eventually([&] { return observer->events == 1; }));

  component.RemoveCamera("ImageFolderABC");
  EXPECT_EQ(handler.removed, std::vector<std::string>{"ImageFolderABC"});
  EXPECT_FALSE(camera->Settings().enabled);
  EXPECT_EQ(component.GetCamera("ImageFolderABC"), nullptr);
  // After the removal a new picture must stay where it is. The pause gives a capture that was
  // still running time to touch it.
  ASSERT_OK(WriteFile(folder.Path() + "/b.jpg", "picture"));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(FileExists(folder.Path() + "/b.jpg"));
  component.RemoveCamera("ImageFolderABC");  // Gone already: nothing happens.
}

TEST(CameraComponentTest, ACameraThatIsReplacedStops) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  CameraComponent component;
  RecordingHandler handler;
  handler.switch_on = true;
  component.SetDeviceHandler(&handler);
  // Both cameras come from one folder and are stored under one id, as when two sources report the
  // same device.
  const CameraPointer first = NewFolderCamera(folder.Path());
  const CameraPointer second = NewFolderCamera(folder.Path());
  component.AddCamera("ImageFolderDefault", first);
  component.AddCamera("ImageFolderDefault", second);
  // The replaced camera is stopped by AddCamera(), not by the handler, whose callback only
  // switches on.
  EXPECT_FALSE(first->Settings().enabled);
  EXPECT_TRUE(second->Settings().enabled);
  EXPECT_EQ(component.GetCameras(), std::vector<CameraPointer>{second});
  // Ends the second camera's capture before the folder is deleted.
  component.RemoveCamera("ImageFolderDefault");
}

TEST(CameraComponentTest, ReloadsGiveEachCameraItsRecordOrNone) {
  CameraComponent component;
  // The folder need not exist, since this test never switches capture on.
  component.AddFolderAsCamera("/nonexistent/input");
  const CameraPointer camera = component.GetCamera("ImageFolderDefault");
  ASSERT_NE(camera, nullptr);
  // Storing the record changes nothing on the camera yet; ReloadInfo() hands it over, with the
  // "Folder" property that redirects the camera.
  component.SetCameraInfo(CameraInfo{.device_id = "ImageFolderDefault",
                                     .name = "Input",
                                     .interval = 7,
                                     .properties = {{.name = "Folder", .value = "/elsewhere"}}});
  component.ReloadInfo("ImageFolderDefault");
  EXPECT_EQ(camera->Info().name, "Input");
  EXPECT_EQ(camera->Settings().interval, 7);
  EXPECT_EQ(dynamic_cast<FolderCamera&>(*camera).Folder(), "/elsewhere");

  // An empty list clears the records, so the reload now finds none for this camera.
  component.SetCameraInfos(std::vector<CameraInfo>{});
  component.ReloadInfos();  // The folder camera keeps its settings when given none.
  EXPECT_EQ(camera->Settings().interval, 7);
  // An id without a camera is ignored.
  component.ReloadInfo("NoSuchCamera");
}

}  // namespace
}  // namespace velmor::video
