/*
 * Runs DailyFiles on a real temporary folder and mostly compares the names left there. File
 * creation times come from the system, while the age limit and the window of new sources follow a
 * test clock, so tests move that clock instead of waiting. The day of the lines is passed in
 * separately and need not be the clock's today.
 */
#include "services/logs/logging/daily_files.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/clock_testing.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/logs/syslog/message.h"
#include "support/expect.h"

namespace velmor::logs {
namespace {

using testing::ElementsAre;

// Tests in which today's file matters set the clock to this day; the others leave it at the real
// time.
constexpr Day kDay{2024, 3, 7};

class DailyFilesTest : public testing::Test {
 protected:
  void Make(std::initializer_list<std::string_view> names) const {
    // Each file holds four bytes, which the tests with byte limits count on.
    for (const std::string_view name : names) ASSERT_OK(WriteFile(folder_.Path(name), "old\n"));
  }

  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const FolderEntry& entry : MUST(ListFolder(folder_.Path()))) names.push_back(entry.name);
    return names;
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  // Starts at the real time, because the files get real creation times that are compared with it.
  TestClock clock_{Time::Now()};
};

TEST(FileNameTest, ReadsSourceDayAndRollover) {
  // The number is read as a decimal that must fit 32 bits, so "007" is 7 and 4294967296 is
  // refused. The date must exist: 29 February 2024 passes, 30 February does not.
  const struct {
    std::string_view name;
    std::string_view expected;
  } cases[] = {{"my_app_20240307_007.log", "my_app 2024-03-07 7 .log"},
               {"a_20240307_20240308.log", "a 2024-03-07 20240308 .log"},
               {"_20240229.TXT", " 2024-02-29 0 .TXT"},
               {"x_20240307_4294967295.log", "x 2024-03-07 4294967295 .log"},
               {"x_20240307_4294967296.log", ""},
               {"20240307.log", ""},
               {"x_20240230.log", ""},
               {"x_00000101.log", ""},
               {"x_2024037.log", ""},
               {"x_20240307.log.1", ""}};
  for (const auto& [name, expected] : cases) {
    const std::optional<FileName> parsed = FileName::Parse(name);
    EXPECT_EQ(parsed ? fmt::format("{} {} {} {}", parsed->source, parsed->slot.day.ToString(),
                                   parsed->slot.rollover, parsed->extension)
                     : "",
              expected)
        << name;
  }
}

TEST_F(DailyFilesTest, ContinuesTheHighestNumberAndRollsOver) {
  // As text "9" would sort after "10"; the numbers must be compared as numbers.
  Make({"app_20240307_9.log", "app_20240307_10.log"});
  DailyFiles files(folder_.Path(), {.max_bytes = 4}, clock_);
  // The file holds 4 bytes, not more than the limit, so "a" still goes there. It then holds 6, and
  // the next batch opens number 11 and stays together.
  ASSERT_OK(files.Append("app", kDay, "a"));
  std::string lines[] = {"b", "c"};
  ASSERT_OK(files.Append("app", kDay, lines));

  EXPECT_EQ(MUST(ReadFile(folder_.Path("app_20240307_10.log"))), "old\na\n");
  EXPECT_EQ(MUST(ReadFile(folder_.Path("app_20240307_11.log"))), "b\nc\n");
  EXPECT_EQ(files.CurrentPath("app", kDay), folder_.Path("app_20240307_11.log"));
}

TEST_F(DailyFilesTest, CountsOnlyTheFilesOfTheSourceItself) {
  // With the new file "app" has four, one too many, and number 2 of the oldest day goes. "app_x"
  // is another source, and "app_notes.log" has no date.
  Make({"app_20240305_2.log", "app_20240305_10.log", "app_20240306.log", "app_x_20240101.log",
        "app_notes.log"});
  ASSERT_OK(DailyFiles(folder_.Path(), {.max_files = 3}, clock_).Append("app", kDay, "a"));
  EXPECT_THAT(Names(), ElementsAre("app_20240305_10.log", "app_20240306.log", "app_20240307.log",
                                   "app_notes.log", "app_x_20240101.log"));
}

TEST_F(DailyFilesTest, AgesAFileByItsCreationAndNotByItsName) {
  Make({"app_19990101.log"});
  DailyFiles files(folder_.Path(), {.max_days = 30}, clock_);
  // The file was really made at the start of the test, so it is 29 days old here, whatever the
  // year in its name.
  clock_.Advance(29 * 24h);
  ASSERT_OK(files.Append("app", kDay, "a"));
  EXPECT_THAT(Names(), ElementsAre("app_19990101.log", "app_20240307.log"));

  // Now 32 days have passed, and the file of 7 March goes too, since it was created just as long
  // ago.
  clock_.Advance(3 * 24h);
  ASSERT_OK(files.Append("app", {2024, 3, 8}, "b"));
  EXPECT_THAT(Names(), ElementsAre("app_20240308.log"));
}

TEST_F(DailyFilesTest, KeepsTodaysFileWhateverTheDatesOfTheOthers) {
  Make({"victim_20240305.log", "victim_20240306.log"});
  clock_.Set(kDay.At(12h, Zone::Local()));
  DailyFiles files(folder_.Path(), {.max_files = 3}, clock_);
  ASSERT_OK(files.Append("victim", kDay, "genuine"));
  // The first two forged days push out the files of 5 and 6 March. From the third on, today's file
  // is the oldest but is spared, so the earliest forged file goes instead.
  for (int day = 1; day <= 5; ++day) ASSERT_OK(files.Append("victim", {2030, 1, day}, "forged"));
  EXPECT_THAT(Names(),
              ElementsAre("victim_20240307.log", "victim_20300104.log", "victim_20300105.log"));
}

// With maxFiles 2, seven of today's files had been kept: only the current file of today is spared.
TEST_F(DailyFilesTest, CountsTodaysRolloversAmongTheFiles) {
  clock_.Set(kDay.At(12h, Zone::Local()));
  DailyFiles files(folder_.Path(), {.max_files = 2, .max_bytes = 1}, clock_);
  // Each line takes 3 bytes and passes the limit of 1, so every append opens a new number, 0 to 6,
  // and the two newest remain.
  for (int line = 0; line < 7; ++line) ASSERT_OK(files.Append("app", kDay, "ab"));
  EXPECT_THAT(Names(), ElementsAre("app_20240307_5.log", "app_20240307_6.log"));
}

// Senders choose their sources: 3,000 datagrams with new names had made 3,000 files, each within
// the limits of its source.
TEST_F(DailyFilesTest, BoundsTheFolderAsAWholeOldestFirst) {
  Make({"a_20240301.log", "b_20240302.log", "c_20240303.log", "d_20240304.log"});
  // The source's own limit of 100 files never applies here. A file is followed by another once it
  // holds more than 64 / 4 = 16 bytes.
  DailyFiles files(folder_.Path(), {.max_files = 100}, clock_,
                   {.max_bytes = 64, .max_files = 4, .rollover_share = 4});
  ASSERT_OK(files.Append("e", kDay, "new"));
  EXPECT_THAT(Names(),
              ElementsAre("b_20240302.log", "c_20240303.log", "d_20240304.log", "e_20240307.log"));

  // One source that writes on and on rolls over, and its older files go.
  for (int line = 0; line < 100; ++line) ASSERT_OK(files.Append("e", kDay, Repeat("x", 9)));
  // Those lines take 10 bytes each, so a later file holds two, 20 bytes, before the next begins.
  // Three such files make 60, and the first line of a fourth passes 64 and costs the oldest.
  uint64_t total = 0;
  for (const std::string& name : Names()) total += MUST(Stat(folder_.Path(name))).size;
  EXPECT_LE(total, 64u);
  EXPECT_LE(Names().size(), 4u);
  EXPECT_FALSE(FileExists(folder_.Path("e_20240307.log")));
  EXPECT_TRUE(FileExists(files.CurrentPath("e", kDay)));
}

TEST_F(DailyFilesTest, GivesNewSourcesAFileOfTheirOwnUpToANumberInAWindow) {
  DailyFiles files(folder_.Path(), {}, clock_, {.max_new_sources = 2, .new_source_window = 1h});
  // "one" and "two" use up the window, "three" and "four" share the other file, and the second
  // "one" is already known and keeps its own.
  for (const char* source : {"one", "two", "three", "four", "one"}) {
    ASSERT_OK(files.Append(source, kDay, source));
  }
  EXPECT_THAT(Names(), ElementsAre("<other>_20240307.log", "one_20240307.log", "two_20240307.log"));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("<other>_20240307.log"))), "three\nfour\n");
  EXPECT_EQ(MUST(ReadFile(folder_.Path("one_20240307.log"))), "one\none\n");

  // The window is time that passed: a wall clock set forwards or back opens no new one.
  const Time set_at = clock_.Now();
  for (const Duration step : {Duration(720h), Duration(-720h)}) {
    clock_.Set(set_at + step);
    ASSERT_OK(files.Append("stepped", kDay, "stepped"));
  }
  EXPECT_FALSE(FileExists(folder_.Path("stepped_20240307.log")));

  // Advancing also moves the monotonic time, and a full hour is enough to open the next window.
  clock_.Advance(1h);
  ASSERT_OK(files.Append("five", kDay, "five"));
  EXPECT_TRUE(FileExists(folder_.Path("five_20240307.log")));
}

TEST_F(DailyFilesTest, KnowsTheFilesOfSourcesThatEndLikeADate) {
  // The first two names can also be read as files of "a" from 1 January with a large number. For
  // "a_20240101" they are two files, and the new one makes three, so the oldest goes.
  Make({"a_20240101_20240305.log", "a_20240101_20240306.log", "a_20240102.log"});
  DailyFiles files(folder_.Path(), {.max_files = 2}, clock_);
  ASSERT_OK(files.Append("a_20240101", kDay, "x"));
  EXPECT_THAT(Names(),
              ElementsAre("a_20240101_20240306.log", "a_20240101_20240307.log", "a_20240102.log"));
}

TEST_F(DailyFilesTest, MakesADeletedFolderAgainAndCutsLongLines) {
  DailyFiles files(folder_.Path("lm"), {}, clock_);
  ASSERT_OK(files.Append("a/b", kDay, "first"));
  // Deleted behind the writer's back; the next append must make the folder anew.
  ASSERT_OK(RemoveAll(folder_.Path("lm")));
  // A "€" takes three bytes, so the cut leaves only whole ones, while the "x" line fills all the
  // room before its line feed.
  std::string lines[] = {Repeat("€", kMaxLineSize), "short", Repeat("x", kMaxLineSize)};
  ASSERT_OK(files.Append("a/b", kDay, lines));
  EXPECT_EQ(
      MUST(ReadFile(folder_.Path("lm/a_b_20240307.log"))),
      Repeat("€", (kMaxLineSize - 1) / 3) + "\nshort\n" + Repeat("x", kMaxLineSize - 1) + "\n");
}

// A source too long for a file's name still has its lines written, under the name cut to fit, at a
// character; its days and rollovers fit too.
TEST_F(DailyFilesTest, CutsASourceTooLongForAFileName) {
  // With a limit of 1 byte, the second round must open number 1 for each source.
  DailyFiles files(folder_.Path(), {.max_bytes = 1}, clock_);
  const std::string ascii = Repeat("n", 300);
  const std::string wide = Repeat("é", 150);
  for (int round = 0; round < 2; ++round) {
    ASSERT_OK(files.Append(ascii, kDay, "one"));
    ASSERT_OK(files.Append(wide, kDay, "two"));
  }

  // A name may have 255 bytes; the longest date and number take 20 and the extension 4, which
  // leaves 231. An "é" takes two bytes, so 115 of them fit and one byte stays unused.
  const std::string ascii_cut = Repeat("n", 231);
  const std::string wide_cut = Repeat("é", 115);
  EXPECT_THAT(Names(), testing::UnorderedElementsAre(
                           ascii_cut + "_20240307.log", ascii_cut + "_20240307_1.log",
                           wide_cut + "_20240307.log", wide_cut + "_20240307_1.log"));
  EXPECT_EQ(MUST(ReadFile(folder_.Path(wide_cut + "_20240307_1.log"))), "two\n");
}

// The folder is shared with the managers' containers, which may leave anything at the name of a
// day's file: the line is refused there, and the lines of other sources are still written.
TEST_F(DailyFilesTest, WritesThroughNoLinkAndWaitsOnNoPipe) {
  const std::string outside = folder_.Path("outside.txt");
  ASSERT_OK(WriteFile(outside, "kept\n"));
  ASSERT_OK(MakeFolders(folder_.Path("lm")));
  ASSERT_EQ(::symlink(outside.c_str(), folder_.Path("lm/link_20240307.log").c_str()), 0);
  // A plain open for writing would wait here for a reader, and the test would hang.
  ASSERT_EQ(::mkfifo(folder_.Path("lm/pipe_20240307.log").c_str(), 0644), 0);
  DailyFiles files(folder_.Path("lm"), {}, clock_);

  EXPECT_FALSE(files.Append("link", kDay, "planted"));
  EXPECT_FALSE(files.Append("pipe", kDay, "planted"));
  ASSERT_OK(files.Append("app", kDay, "written"));

  EXPECT_EQ(MUST(ReadFile(outside)), "kept\n");
  EXPECT_EQ(MUST(ReadFile(folder_.Path("lm/app_20240307.log"))), "written\n");
}

// The folder of the day's files lies in one that the managers write: a link put at its name leads
// neither the writing of lines nor the deleting of old files out of it.
TEST_F(DailyFilesTest, FollowsNoLinkAtTheNameOfItsFolder) {
  DailyFiles files(folder_.Path("lm"), {.max_files = 1}, clock_);
  ASSERT_OK(files.Append("a", Day{2024, 3, 6}, "first"));
  ASSERT_OK(MakeFolders(folder_.Path("outside")));
  // Has the name of the file that the limit of one would delete on the next append.
  ASSERT_OK(WriteFile(folder_.Path("outside/a_20240306.log"), "kept\n"));
  ASSERT_OK(Rename(folder_.Path("lm"), folder_.Path("lm.old")));
  ASSERT_EQ(::symlink("outside", folder_.Path("lm").c_str()), 0);

  // Opening fails before any limit is applied, so nothing is written or deleted behind the link.
  EXPECT_TRUE(files.Append("a", kDay, "planted").Is(kErrOutsideFolder));
  EXPECT_EQ(MUST(ReadFile(folder_.Path("outside/a_20240306.log"))), "kept\n");
  EXPECT_FALSE(FileExists(folder_.Path("outside/a_20240307.log")));
}

}  // namespace
}  // namespace velmor::logs
