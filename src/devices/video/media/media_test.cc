/*
 * Puts the naming of media files, trial recordings and the clean-up of old files to the test. The
 * naming tests compare the strings that a FileBuilder gives. The others work on real files below a
 * TemporaryFolder, one per test, so they share no state. The clean-up test depends on names that
 * sort by time, since what is deleted follows from the order of the paths.
 */
#include <gtest/gtest.h>

#include "base/environment_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/pattern.h"
#include "devices/video/media/file_builder.h"
#include "devices/video/media/old_files.h"
#include "devices/video/media/snapshot.h"
#include "support/expect.h"

namespace velmor::video {
namespace {

TEST(FileBuilderTest, NamesFromPartsAndFromPaths) {
  FileBuilder builder;
  // The two dots given with the extension shrink to the single one that joins it to the name.
  builder.InDir("/media/cam").WithName("clip").WithExt("..avi");
  EXPECT_EQ(builder.Fullpath(), "/media/cam/clip.avi");
  // An empty extension takes its dot away too: "clip", not "clip.".
  builder.WithExt("");
  EXPECT_EQ(builder.Fullname(), "clip");
  EXPECT_EQ(FileBuilder().WithName("bare").Fullpath(), "bare");

  // The last dot alone splits off the extension, so "tar" stays with the name.
  const FileBuilder at = FileBuilder::FileAt("/a/b/clip.tar.gz");
  EXPECT_EQ(at.Dir(), "/a/b");
  EXPECT_EQ(at.Ext(), "gz");
  EXPECT_EQ(at.Fullname(), "clip.tar.gz");
  // The one dot in front counts as the split, so Fullname() has to put it back before "hidden".
  EXPECT_EQ(FileBuilder::FileAt("/a/.hidden").Fullname(), ".hidden");
  EXPECT_EQ(FileBuilder::FileAt("/a/.hidden").Ext(), "hidden");

  FileBuilder automated;
  automated.AutomatedFor("Camera1").WithExt("mp4");
  EXPECT_TRUE(Pattern(R"(^\d{15}Camera1automated\.mp4$)").Matches(automated.Fullname()))
      << automated.Fullname();
  EXPECT_TRUE(Pattern(R"(^\d{8}$)").Matches(DateFolderName()));
}

TEST(FileBuilderTest, IdentifiersCannotLeaveTheMediaFolder) {
  // Each slash becomes an underscore and dots stay, so the ".." in the middle is no longer a path
  // element of its own.
  EXPECT_EQ(PathElement("046D.0825./../x"), "046D.0825._.._x");
  // Without a slash to replace, ".." would still name the parent folder, so it is replaced as a
  // whole.
  EXPECT_EQ(PathElement(".."), "_");
  EXPECT_EQ(PathElement("Camera10.0.0.5"), "Camera10.0.0.5");

  FileBuilder automated;
  automated.InDir("/media/cam").AutomatedFor("046D.0825./../x").WithExt("avi");
  EXPECT_EQ(FolderName(automated.Fullpath()), "/media/cam");
  EXPECT_TRUE(automated.Fullname().ends_with("046D.0825._.._xautomated.avi"))
      << automated.Fullname();
}

TEST(FileBuilderTest, CreatesTheFolderAndTheFile) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  FileBuilder builder;
  // Neither "x" nor the date folder in it exists yet, so CreateFile() has to make both levels.
  builder.InDir(JoinPath(folder.Path(), "x/20240101")).WithName("v").WithExt("avi");
  File file = MUST(builder.CreateFile());
  ASSERT_OK(file.Write("data"));
  ASSERT_OK(file.Close());
  EXPECT_EQ(MUST(ReadFile(builder.Fullpath())), "data");
}

TEST(RecordTrialTest, RecordsInAPrivateFolderThatGoesAway) {
  const TemporaryFolder shared = MUST(TemporaryFolder::Create());
  const ScopedEnvironment temporary("TMPDIR", shared.Path());
  // What another user left under the trial's name, and a link planted there, stay as they are.
  ASSERT_OK(WriteFile(shared.Path("test.avi"), "another user's"));
  // A recording that followed this link would overwrite the text in "test.avi", which is compared
  // at the end.
  ASSERT_EQ(symlink(shared.Path("test.avi").c_str(), shared.Path("test.mp4").c_str()), 0);

  // With the extension set to "avi" below, both names become "test.avi", the very name that is
  // already taken in the shared folder.
  for (const std::string_view name : {"test.mp4", "test.video"}) {
    std::string recorded;
    const Result<Video> video = RecordTrial(name, [&](FileBuilder& file) -> Result<Video> {
      file.WithExt("avi");
      File made = TRY(file.CreateFile());
      TRY(made.Write("frames"));
      TRY(made.Close());
      recorded = file.Fullpath();
      EXPECT_EQ(MUST(Stat(file.Dir())).mode, 0700U);
      return Video{.filename = file.Fullpath()};
    });
    ASSERT_OK(video);
    EXPECT_EQ(video->filename, recorded);
    // Two steps up from the file is the shared folder: the trial's own folder lies directly in it.
    EXPECT_EQ(FolderName(FolderName(recorded)), shared.Path()) << recorded;
    EXPECT_FALSE(PathExists(FolderName(recorded))) << recorded;
  }
  EXPECT_EQ(MUST(ReadFile(shared.Path("test.avi"))), "another user's");
  // The two entries are the planted file and the link; no trial folder is left beside them.
  EXPECT_EQ(MUST(ListFolder(shared.Path())).size(), 2U);

  // A trial that fails hands its error on unchanged and leaves no folder either.
  const Result<Video> failed =
      RecordTrial("test.avi", [](FileBuilder&) -> Result<Video> { return Error("no stream"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Text(), "no stream");
  EXPECT_EQ(MUST(ListFolder(shared.Path())).size(), 2U);
}

TEST(OldFilesTest, TheOldestGoBeyondTheMaximum) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  for (const char* day : {"20240101", "20240102"}) {
    ASSERT_OK(MakeFolders(JoinPath(folder.Path(), day)));
    for (int hour = 10; hour < 16; ++hour) {
      ASSERT_OK(WriteFile(JoinPath(folder.Path(), day, fmt::format("{}{}.mp4", day, hour)), ""));
    }
  }
  ASSERT_OK(WriteFile(JoinPath(folder.Path(), "20240102", "notes.txt"), ""));
  ASSERT_OK(WriteFile(JoinPath(folder.Path(), "20240102", "X.AVI"), ""));
  // Two days of six hours make 12 files, and "X.AVI" is the 13th, matched in spite of its
  // capitals; "notes.txt" does not count.
  EXPECT_EQ(FindFilesWithExtension(folder.Path(), {"mp4", "avi"}).size(), 13u);

  // 13 less 10 is 3, so hours 10, 11 and 12 of the first day go and hour 13 comes first.
  CleanupOldFiles(10, folder.Path(), {"mp4", "avi"});
  const std::vector<std::string> left = FindFilesWithExtension(folder.Path(), {"mp4", "avi"});
  ASSERT_EQ(left.size(), 10u);
  EXPECT_EQ(BaseName(left.front()), "2024010113.mp4");
  EXPECT_TRUE(FileExists(JoinPath(folder.Path(), "20240102", "notes.txt")));

  // Below zero all matches go, but "avi" matches just "X.AVI", so nine of the ten stay.
  CleanupOldFiles(-1, folder.Path(), {"avi"});
  EXPECT_EQ(FindFilesWithExtension(folder.Path(), {"mp4", "avi"}).size(), 9u);
  CleanupOldFiles(0, JoinPath(folder.Path(), "missing"), {"mp4"});
}

}  // namespace
}  // namespace velmor::video
