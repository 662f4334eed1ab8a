/*
 * Runs the folder camera against real files in a temporary folder: the tests drop files in, take
 * snapshots and compare both the bytes returned and what is left on disk. One fixture supplies the
 * folder and a preset camera on it, and its helper folds picture and error into one string, so a
 * test can state the order of several fetches as plain comparisons. Further tests run self-tests
 * and captures at the same time from several threads. The last ones need no files and check the
 * texts and the settings derived from a folder's path.
 */
#include "devices/video/cameras/folder/folder_camera.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "devices/video/cameras/errors.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

class FolderCameraTest : public testing::Test {
 protected:
  std::string PathOf(std::string_view name) { return JoinPath(folder_.Path(), name); }
  void Put(std::string_view name, std::string_view content = "bytes") {
    ASSERT_OK(WriteFile(PathOf(name), content));
  }
  // Gives the picture's bytes or, on failure, the error's text. The two look alike to a caller, so
  // the tests keep the contents short and unlike any error.
  std::string Take() {
    const Result<Snapshot> snapshot = camera_.TakeSnapshot({}, {});
    return snapshot ? snapshot->bytes : snapshot.error().Text();
  }

  // Declared before the camera, whose initializer reads its path; in the reverse order of
  // destruction the camera also goes before its folder.
  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  FolderCamera camera_{folder_.Path()};
};

// Bytes decide the order: '.' sorts before digits and digits before letters, so "10.jpg" precedes
// "2.jpg" because '1' is less than '2'. The extension plays no part, which puts "c.png" between
// "a.jpg" and "x.jpeg".
TEST_F(FolderCameraTest, TakesImagesInTheOrderOfTheirPathsAndMarksThem) {
  Put("b.PNG", "B");
  Put("c.png", "C");
  Put("a.jpg", "A");
  Put("x.jpeg", "X");
  Put("10.jpg", "10");
  Put("2.jpg", "2");
  Put(".hidden.jpg", "H");
  EXPECT_EQ(Take(), "H");
  EXPECT_EQ(Take(), "10");
  EXPECT_EQ(Take(), "2");
  EXPECT_EQ(Take(), "A");
  EXPECT_TRUE(FileExists(PathOf("a.jpg.processed")));
  EXPECT_EQ(Take(), "C");
  EXPECT_EQ(Take(), "X");
  // By now the folder holds "b.PNG" and files ending in ".processed", none of which has a listed
  // extension.
  const Result<Snapshot> empty = camera_.TakeSnapshot({}, {});
  EXPECT_TRUE(empty.Is(kErrImageFileNotFound));
  EXPECT_EQ(ErrorText(empty), "[jpg jpeg png] image file not found in folder: " + folder_.Path());
  EXPECT_TRUE(FileExists(PathOf("b.PNG")));  // Extensions are matched exactly.
}

TEST_F(FolderCameraTest, DeleteOnLoadTakesOnlyTheTextsOfTrue) {
  for (const auto& [value, deleted] : {std::pair{"TRUE", true}, {"yes", false}}) {
    camera_.SetPropertyValue("DeleteOnLoad", value);
    Put("a.jpg");
    EXPECT_EQ(Take(), "bytes");
    EXPECT_EQ(FileExists(PathOf("a.jpg")), false);
    EXPECT_EQ(FileExists(PathOf("a.jpg.processed")), !deleted) << value;
    // Clears the mark before the next round reuses the name. After the round with "TRUE" there is
    // nothing to remove, hence the ignored result.
    Remove(PathOf("a.jpg.processed")).Ignore();
  }
}

TEST_F(FolderCameraTest, AnUnreadableImageDoesNotHoldUpTheOthers) {
  // A folder with an image's name is listed and sorts first, so the fetch has to pass over it to
  // reach "b.jpg". Once that is taken, it is all that is left and its error comes out.
  ASSERT_OK(MakeFolder(PathOf("a.jpg")));
  Put("b.jpg", "B");
  EXPECT_EQ(Take(), "B");
  EXPECT_TRUE(camera_.TakeSnapshot({}, {}).error().Text().starts_with("unable to read file: "));
}

// The folder is writable by all: a pipe held every camera request, and a link served its target.
TEST_F(FolderCameraTest, OnlyTheFoldersOwnRegularFilesAreTaken) {
  const TemporaryFolder outside = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(JoinPath(outside.Path(), "secret"), "secret"));
  // Opening a pipe for reading normally waits for a writer, and there is none here; a fetch that
  // did so would hang the test.
  ASSERT_EQ(::mkfifo(PathOf("f.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(JoinPath(outside.Path(), "secret").c_str(), PathOf("a.jpg").c_str()), 0);
  // This device supplies bytes without end, so reading it whole would not finish.
  ASSERT_EQ(::symlink("/dev/zero", PathOf("b.jpg").c_str()), 0);
  Put("c.jpg", "C");
  // The links "a.jpg" and "b.jpg" sort before the regular file and must be passed over. The next
  // fetch finds just the links and the pipe, and fails.
  EXPECT_EQ(Take(), "C");
  const std::string refused = Take();
  EXPECT_TRUE(refused.starts_with("unable to read file: ")) << refused;
  EXPECT_TRUE(FileExists(JoinPath(outside.Path(), "secret")));
}

// The folder is writable by all, and the files that a fetch passes over may be many: a later fetch,
// which finds them again, takes about as long as the first, which also warns of each. Each
// remembered file was searched for in the listing: 2.3 s for 20,000 of them, against 0.9 s.
TEST_F(FolderCameraTest, FilesPassedOverAreFoundAgainInTimeInProportionToThem) {
  constexpr int kPipes = 25000;
  for (int number = 0; number < kPipes; ++number) {
    // Padding to 200 digits gives the names at least 195 leading zeros in common, so comparing two
    // of them has to read almost to the end.
    const std::string name = fmt::format("{:0>200}.jpg", number);
    ASSERT_EQ(::mkfifo(PathOf(name).c_str(), 0600), 0);
  }
  const auto timed = [this] {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(Take().starts_with("unable to read file: "));
    return std::chrono::steady_clock::now() - started;
  };
  const auto first = timed();
  // The limit is relative to the first fetch, so a slow machine stretches both sides alike.
  EXPECT_LT(timed(), 2 * first);
}

// A name one short of the limit cannot take the mark: it was taken again at every fetch.
TEST_F(FolderCameraTest, AFileThatCannotBeMarkedIsTakenOnce) {
  // With a NAME_MAX of 255 this is 250 + 4 = 254 bytes: a valid name, but ".processed" would make
  // it 264.
  const std::string long_name = std::string(NAME_MAX - 5, 'n') + ".jpg";
  Put(long_name, "L");
  Put("z.jpg", "Z");
  EXPECT_EQ(Take(), "L");
  EXPECT_EQ(Take(), "Z");
  EXPECT_TRUE(camera_.TakeSnapshot({}, {}).Is(kErrImageFileNotFound));
  EXPECT_TRUE(FileExists(PathOf(long_name)));

  // Once it has gone, a file of that name is new.
  ASSERT_OK(Remove(PathOf(long_name)));
  // This fetch sees the folder while the name is gone. Without it the file would be replaced
  // between two fetches and its absence would go unseen.
  EXPECT_TRUE(camera_.TakeSnapshot({}, {}).Is(kErrImageFileNotFound));
  Put(long_name, "M");
  EXPECT_EQ(Take(), "M");
}

// A file being copied in exists before its bytes do.
TEST_F(FolderCameraTest, AnEmptyImageIsLeftForALaterFetch) {
  Put("a.jpg", "");
  Put("b.jpg", "B");
  EXPECT_EQ(Take(), "B");
  EXPECT_EQ(Take(), "image file is still empty: " + PathOf("a.jpg"));
  ASSERT_OK(WriteFile(PathOf("a.jpg"), "A"));
  EXPECT_EQ(Take(), "A");
  EXPECT_TRUE(FileExists(PathOf("a.jpg.processed")));
}

TEST_F(FolderCameraTest, StoredSettingsMoveTheCameraToTheirFolder) {
  const TemporaryFolder other = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(JoinPath(other.Path(), "o.png"), "O"));
  camera_.SetCameraInfo(
      CameraInfo{.name = "Moved", .properties = {{.name = "Folder", .value = other.Path()}}});
  // The fixture's own folder is empty, so this picture can come from the new folder alone.
  EXPECT_EQ(Take(), "O");
  EXPECT_EQ(camera_.Info().name, "Moved");
}

TEST_F(FolderCameraTest, TheSelfTestConsumesASampleAndLeavesNothingBehind) {
  Put("keep.jpg");
  EXPECT_EQ(camera_.RunTestRoutine({}), std::nullopt);
  // A count of one rules out a sample, marked or not, left beside the image.
  EXPECT_EQ(MUST(ListFolder(folder_.Path())).size(), 1u);

  FolderCamera missing(PathOf("front"));
  const std::optional<TestRoutineFailure> failure = missing.RunTestRoutine({});
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->step, "List image files");
  EXPECT_EQ(failure->problem, fmt::format("directory '{}' does not exist", PathOf("front")));
  EXPECT_EQ(failure->suggestion, SuggestionDirectoryNotExist(PathOf("front")));
}

// The folder starts empty, so the samples are the only images in it, and one successful snapshot
// would mean that a capture took a sample.
TEST_F(FolderCameraTest, CapturesDuringTheSelfTestLeaveItsSampleAlone) {
  std::atomic<bool> testing = true;
  std::atomic<int> taken = 0;
  std::vector<std::thread> capturing;
  for (int thread = 0; thread < 3; ++thread) {
    capturing.emplace_back([&] {
      while (testing) {
        if (camera_.TakeSnapshot({}, {})) ++taken;
      }
    });
  }
  // Two self-tests at once each keep their own sample out of the captures.
  std::atomic<int> failures = 0;
  std::vector<std::thread> testers;
  for (int tester = 0; tester < 2; ++tester) {
    testers.emplace_back([&] {
      for (int round = 0; round < 500; ++round) {
        if (camera_.RunTestRoutine({})) ++failures;
      }
    });
  }
  for (std::thread& thread : testers) thread.join();
  // Cleared after the testers have finished, so that captures compete with them through all 1000
  // rounds.
  testing = false;
  for (std::thread& thread : capturing) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(taken, 0);
}

// Just the last element of the folder is carried over: "/data/cams/front" becomes "front" below
// both the host's and the container's folder, and a path already inside the container maps back to
// the same host folder.
TEST(FolderCameraSuggestionTest, MapsTheFolderIntoTheContainer) {
  const std::string suggestion = SuggestionDirectoryNotExist("/data/cams/front");
  EXPECT_NE(suggestion.find("mkdir -p /home/velmor/loomixrepo4/data/front\n"), std::string::npos);
  EXPECT_NE(suggestion.find("Set the 'Folder' property to '/var/opt/loomix/front'"),
            std::string::npos);
  EXPECT_NE(SuggestionDirectoryNotExist("/var/opt/loomix/front")
                .find("'/home/velmor/loomixrepo4/data/front' (host) will then map to "
                      "'/var/opt/loomix/front' (container)"),
            std::string::npos);
}

TEST(FolderCameraEntryTest, ManualEntriesNameTheirCameraAfterTheFolder) {
  ImageFolderEntry entry;
  entry.absolute_path = "/data/cams/gate";
  entry.id = "0A1B";
  const CameraPointer camera = MUST(NewFolderCameraFromEntry(entry));
  EXPECT_EQ(camera->Info().device_id, "ImageFolder0A1B");
  EXPECT_EQ(camera->Info().name, "Folder(gate)");
  EXPECT_EQ(camera->Info().model_name, "FolderPseudoDevice");

  const auto& folder_camera = dynamic_cast<const FolderCamera&>(*camera);
  CameraInfo info{.profile_to_use = "p"};
  // The folder passed in wins over the camera's own "gate". The profile set above survives, since
  // the reset leaves that field alone.
  CameraInfoSetDefaultForFolderCamera(info, folder_camera, "/srv/input");
  EXPECT_EQ(info.name, "Folder(input)");
  EXPECT_EQ(info.interval, 1);
  EXPECT_EQ(info.profile_to_use, "p");
  ASSERT_EQ(info.properties.size(), 2u);
  EXPECT_EQ(info.properties[0].value, "/srv/input");
  EXPECT_EQ(info.properties[1].display_type, DisplayType::kCheckBox);

  RtspEntry other;
  EXPECT_EQ(ErrorText(NewFolderCameraFromEntry(other)), "wrong entry type RTSP for Image Folder");
  // A camera built directly from a folder has the preset id, and that decides the name before
  // either folder is looked at.
  EXPECT_EQ(GenerateNameForFolderCamera(FolderCamera("/x"), "/y"), "Default Folder");
}

}  // namespace
}  // namespace velmor::video
