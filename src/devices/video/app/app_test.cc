/*
 * Runs a whole App on a temporary folder and a real database file, and checks bindings, stored
 * settings and manual entries through the parts that the App gives out. No watchers are passed, so
 * the cameras are the default folder's and those of manual entries. Tests that need a second run
 * destroy the first App and start another on the same database. Two tests race threads against
 * each other to catch lost updates and cameras left behind.
 */
#include "devices/video/app/app.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "base/file.h"
#include "devices/video/settings/errors.h"
#include "devices/video/store/camera_database.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

using testing::ElementsAre;

// Has to equal the device id that the App's input folder camera receives, as the tests look the
// camera up by it.
constexpr std::string_view kDefaultFolder = "ImageFolderDefault";

// Always asks for plain text display, so a property that comes back as a password was changed by
// the code under test.
CameraProperty Text(std::string name, std::string value) {
  return CameraProperty::Make(name, name, std::move(value), PropertyType::kString,
                              DisplayType::kText);
}

// The folder is declared first because the database is opened inside it; it is also destroyed
// last. Each App is a local of its test and so ends before the database it uses.
class AppTest : public testing::Test {
 protected:
  AppTest() {
    configuration_.media.dir = folder_.Path("media");
    configuration_.model.dir = folder_.Path("models");
  }

  std::unique_ptr<App> StartApp() {
    auto app =
        std::make_unique<App>(configuration_, database_, std::vector<std::unique_ptr<Watcher>>());
    // The order of a real run: Started() adds cameras, which are switched by the bindings and the
    // handler that Start() has set up.
    app->Start();
    app->Started();
    return app;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  Configuration configuration_;
  sqlite::Database database_ = MUST(OpenCameraDatabase(folder_.Path("db/pellory_reg.db")));
};

TEST_F(AppTest, TheDefaultFolderCameraCapturesWhileABindingListens) {
  {
    // Other users drop pictures into the input folder: it takes whatever the mask allows.
    const mode_t mask = umask(0);
    const std::unique_ptr<App> app = StartApp();
    // The mask belongs to the whole process, so it is put back as soon as the folder has been
    // made.
    umask(mask);
    EXPECT_EQ(MUST(Stat(app->InputFolder())).mode, 0777);
    const CameraPointer camera = app->Cameras().GetCamera(kDefaultFolder);
    ASSERT_NE(camera, nullptr);
    EXPECT_FALSE(camera->Settings().enabled);
    const devices::Binding binding = MUST(app->Bindings().Create(
        {.device_id = std::string(kDefaultFolder), .kind_id = std::string(kCameraDataKindId)}));
    MUST(app->Bindings().SetEnabled(binding.id, true));
    // Checked without waiting: the switch must have happened by the time SetEnabled() returns.
    EXPECT_TRUE(camera->Settings().enabled);
  }
  // The binding outlives the run, and switches the camera on when it arrives.
  const std::unique_ptr<App> app = StartApp();
  // The count comes from the stored binding alone, as this App has been told of none.
  EXPECT_EQ(app->Links().DeviceLinkedCount(kDefaultFolder), 1u);
  EXPECT_TRUE(app->Cameras().GetCamera(kDefaultFolder)->Settings().enabled);
}

TEST_F(AppTest, AFirstSaveKeepsWhatThePresentCameraSavesAndDraws) {
  const std::unique_ptr<App> app = StartApp();
  // Only the name is given. The two flags checked below must be filled in from the live camera,
  // not from the defaults for an absent device, where store_image is false.
  MUST(app->Settings().Save(std::string(kDefaultFolder), {.name = "Dock"}));
  const CameraInfo stored = MUST(app->Settings().Get(kDefaultFolder));
  EXPECT_EQ(stored.name, "Dock");
  EXPECT_TRUE(stored.store_image);
  EXPECT_TRUE(stored.draw_bounding_boxes);
  const CameraSettings live = app->Cameras().GetCamera(kDefaultFolder)->Settings();
  EXPECT_TRUE(live.store_image);
  EXPECT_TRUE(live.draw_bounding_boxes);
  EXPECT_EQ(app->Cameras().GetCamera(kDefaultFolder)->Info().name, "Dock");

  // A device that is not present starts from the defaults.
  MUST(app->Settings().Save("Camera127.0.0.9", {.interval = 7}));
  const CameraInfo absent = MUST(app->Settings().Get("Camera127.0.0.9"));
  EXPECT_EQ(absent.model_name, "PictureOnvifDevice");
  EXPECT_EQ(absent.capture_type, CaptureType::kPicture);
  EXPECT_EQ(absent.interval, 7);
  EXPECT_FALSE(absent.store_image);
}

TEST_F(AppTest, SavedPropertiesReplaceThoseOfTheirNameAndKeepTheRest) {
  const std::unique_ptr<App> app = StartApp();
  MUST(app->Settings().Save("Cam1", {.properties = {Text("User", "admin"), Text("Zone", "a")}}));
  // "Zone" is replaced where it stands and "Port" goes to the end, so the order of the list is
  // checked as well as its values.
  MUST(app->Settings().Save("Cam1", {.properties = {Text("Zone", "b"), Text("Port", "80")}}));
  const CameraInfo stored = MUST(app->Settings().Get("Cam1"));
  std::vector<std::string> values;
  for (const CameraProperty& property : stored.properties) {
    values.push_back(property.name + "=" + property.value);
  }
  EXPECT_THAT(values, ElementsAre("User=admin", "Zone=b", "Port=80"));

  // A name in other letters is the same property; one the camera takes as its password is sealed.
  MUST(app->Settings().Save("Cam1", {.properties = {Text("zone", "c"), Text("password", "pw")}}));
  const CameraInfo merged = MUST(app->Settings().Get("Cam1"));
  ASSERT_EQ(merged.properties.size(), 4u);
  // The new value is taken but the stored spelling stays: "zone" given, "Zone" kept.
  EXPECT_EQ(merged.properties[1].name + "=" + merged.properties[1].value, "Zone=c");
  EXPECT_EQ(merged.properties[3].display_type, DisplayType::kPassword);
  // Read straight from the table, since Settings().Get() would not show how the value is stored.
  EXPECT_NE(
      MUST(database_.One<std::string>("SELECT value FROM camera_properties WHERE name='password'")),
      "pw");

  // A camera holds a bounded number of properties; a change past it changes nothing.
  CameraInfoChange many;
  // Four properties are stored and none is called "p" and a number, so these kMaxCameraProperties
  // - 3 new ones make one too many. Dropping one later lands exactly on the limit, which must be
  // accepted.
  for (size_t i = 0; i < kMaxCameraProperties - 3; ++i) {
    many.properties.push_back(Text(fmt::format("p{}", i), "x"));
  }
  EXPECT_TRUE(app->Settings().Save("Cam1", many).Is(kErrTooManyProperties));
  EXPECT_EQ(MUST(app->Settings().Get("Cam1")).properties.size(), 4u);
  many.properties.pop_back();
  MUST(app->Settings().Save("Cam1", many));
  EXPECT_EQ(MUST(app->Settings().Get("Cam1")).properties.size(), kMaxCameraProperties);

  EXPECT_TRUE(app->Settings().Delete("Cam2").Is(devices::kErrDeviceInfoNotFound));
  MUST(app->Settings().Delete("Cam1"));
  EXPECT_TRUE(app->Settings().Get("Cam1").Is(devices::kErrDeviceInfoNotFound));
}

// A reset that read the whole record and wrote it back could undo a profile saved in between. Each
// round races one reset against one save, with a profile name of its own so that a value left from
// an earlier round counts as lost.
TEST_F(AppTest, AResetLeavesWhatItDoesNotResetAsAChangeBesideItLeftIt) {
  const std::unique_ptr<App> app = StartApp();
  MUST(app->Settings().Save(std::string(kDefaultFolder), {.name = "Dock"}));
  int lost = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string profile = fmt::format("profile{}", round);
    std::jthread reset([&] { ASSERT_OK(app->Operations().ResetCamera(kDefaultFolder)); });
    ASSERT_OK(app->Settings().Save(std::string(kDefaultFolder), {.profile_to_use = profile}));
    // Both changes must be over before the record is read, or a reset still running could go
    // unnoticed.
    reset.join();
    if (MUST(app->Settings().Get(kDefaultFolder)).profile_to_use != profile) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of 200 changes answered done";
  const CameraInfo reset = MUST(app->Settings().Get(kDefaultFolder));
  // The reset does undo the saved "Dock", which shows that the resets took effect and did not
  // merely leave everything alone.
  EXPECT_EQ(reset.name, "Default Folder");
  EXPECT_TRUE(reset.store_image);

  EXPECT_TRUE(app->Operations().ResetCamera("Camera127.0.0.9").Is(devices::kErrDeviceNotFound));
}

TEST_F(AppTest, ManualEntriesAreCheckedStoredAndMadeIntoCameras) {
  const std::unique_ptr<App> app = StartApp();
  ManualEntries& entries = app->Entries();

  // Type and target are both unusable here; the error shows that the type is judged first.
  EXPECT_TRUE(entries.Add("RTSP", "not even a URL").Is(kErrEntryTypeNotSupported));
  const Result<ManualEntry> relative = entries.Add("Folder", "media/in");
  EXPECT_TRUE(relative.Is(kErrEntryTargetInvalid));
  EXPECT_EQ(relative.error().Text(), "invalid entry target media/in: require absolute path");
  EXPECT_TRUE(entries.Add("ONVIF", "10.0.0.300x").Is(kErrEntryTargetInvalid));
  // A target of megabytes is named at a bounded length, also where the reason names it.
  for (const std::string& target : {"/" + std::string(4 << 20, 'a'), std::string(4 << 20, 'a')}) {
    const Result<ManualEntry> long_target = entries.Add("Folder", target);
    EXPECT_TRUE(long_target.Is(kErrEntryTargetInvalid));
    EXPECT_LT(long_target.error().Text().size(), 1000u);
    // The targets are 4194305 and 4194304 characters long; the digits looked for begin both
    // numbers, so one pattern serves for both.
    EXPECT_THAT(long_target.error().Text(), testing::HasSubstr("[... 419430"));
  }

  const ManualEntry onvif = MUST(entries.Add("ONVIF", "127.0.0.9"));
  EXPECT_EQ(onvif.device_id, "Camera127.0.0.9");
  // Another port on the same host is no new camera: the device id above is made without a port,
  // and the two would share it.
  EXPECT_TRUE(entries.Add("ONVIF", "127.0.0.9:8080").Is(kErrEntryExist));

  // A folder that does not exist yet is taken, and its camera arrives at once.
  const ManualEntry folder = MUST(entries.Add("Folder", folder_.Path("later")));
  EXPECT_THAT(folder.device_id, testing::MatchesRegex("ImageFolder[0-9A-F]{12}"));
  EXPECT_NE(app->Cameras().GetCamera(folder.device_id), nullptr);
  MUST(app->Settings().Save(folder.device_id, {.name = "Later"}));
  // One folder in another form would be consumed by two cameras: the default camera's folder too.
  MUST(MakeFolders(folder_.Path("later")));
  ASSERT_EQ(symlink(folder_.Path("later").c_str(), folder_.Path("link").c_str()), 0);
  ASSERT_EQ(symlink(app->InputFolder().c_str(), folder_.Path("input").c_str()), 0);
  // Each spelling must be traced to a folder already in use. There is no folder "x", so its ".."
  // has to be resolved in the text, while the two links can be resolved only on disk.
  for (const std::string& same :
       {folder_.Path("later"), folder_.Path("later") + "/", folder_.Path("x/../later//"),
        folder_.Path("link"), folder_.Path("link/"), app->InputFolder(), folder_.Path("input")}) {
    EXPECT_TRUE(entries.Add("Folder", same).Is(kErrEntryExist)) << same;
  }

  EXPECT_EQ(MUST(entries.Get(folder.ident)), folder);
  std::string upper = folder.ident;
  // The cast keeps toupper() defined for characters that are negative as char. The check after it
  // means something only while the identifier contains a letter, as otherwise both forms are
  // equal.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(entries.Get(upper).Is(kErrEntryNotFound));

  MUST(entries.Remove(folder.ident));
  EXPECT_EQ(app->Cameras().GetCamera(folder.device_id), nullptr);
  // Removing an entry takes its camera away but keeps the settings saved for the device.
  EXPECT_EQ(MUST(app->Settings().Get(folder.device_id)).name, "Later");
  EXPECT_TRUE(entries.Remove(folder.ident).Is(kErrEntryNotFound));
  EXPECT_THAT(MUST(entries.GetAll()), ElementsAre(onvif));
}

// An entry removed as soon as it is listed, while its addition may still be making its camera,
// takes the camera with it: none runs on without its entry.
TEST_F(AppTest, AnEntryRemovedWhileItIsAddedLeavesNoCamera) {
  const std::unique_ptr<App> app = StartApp();
  ManualEntries& entries = app->Entries();
  std::atomic<bool> done = false;
  const auto remove_what_appears = [&] {
    while (!done) {
      // Two threads remove the same entries, so one of them often finds an entry already gone.
      // That failure is expected and ignored.
      for (const ManualEntry& entry : MUST(entries.GetAll())) entries.Remove(entry.ident).Ignore();
    }
  };
  {
    const std::jthread first(remove_what_appears), second(remove_what_appears);
    for (int round = 0; round < 300; ++round) {
      entries.Add("Folder", folder_.Path(fmt::format("in{}", round))).Ignore();
    }
    // Must be set inside this block: the threads are joined at its end, and their loops would
    // otherwise never finish.
    done = true;
  }
  // Entries added after the removers' last look are cleared here, so a camera that remains has no
  // entry to account for it.
  for (const ManualEntry& entry : MUST(entries.GetAll())) MUST(entries.Remove(entry.ident));
  std::vector<std::string> cameras;
  for (const CameraPointer& camera : app->Cameras().GetCameras()) {
    cameras.push_back(camera->Info().device_id);
  }
  // The default folder camera has no manual entry, so it alone is left.
  EXPECT_THAT(cameras, ElementsAre(kDefaultFolder));
}

TEST_F(AppTest, StoredEntriesComeBackAsCamerasAtTheNextStart) {
  std::string device_id;
  {
    const std::unique_ptr<App> app = StartApp();
    device_id = MUST(app->Entries().Add("Folder", folder_.Path("drop"))).device_id;
  }
  const std::unique_ptr<App> app = StartApp();
  const CameraPointer camera = app->Cameras().GetCamera(device_id);
  ASSERT_NE(camera, nullptr);
  // The default folder camera and the one from the stored entry; a third would mean that an entry
  // was brought back twice.
  EXPECT_EQ(app->Cameras().GetCameras().size(), 2u);
}

}  // namespace
}  // namespace velmor::video
