#include "automation/components/files/files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "automation/components/files/time_range.h"
#include "automation/engine/engine_testing.h"
#include "base/environment_testing.h"
#include "base/file.h"
#include "base/memory_account.h"
#include "base/path.h"
#include "base/text.h"
#include "value/convert.h"

namespace velmor::action {
namespace {

using testing::EndsWith;
using testing::HasSubstr;

class FilesTest : public testing::Test {
 protected:
  void Put(std::string_view name, std::string_view content, int64_t modified = 1000) {
    const std::string path = engine_.DataPath(name);
    MUST(MakeFolders(FolderName(path)));
    MUST(WriteFile(path, content));
    MUST(SetModified(path, Time::FromUnix(modified)));
  }

  std::string Content(std::string_view name) {
    return ReadFile(engine_.DataPath(name)).value_or("(missing)");
  }

  Result<Value> VariablesOf(std::string_view kind, Object properties, Value data = "in") {
    const List outputs = TRY(engine_.RunStreamForVariables(kind, std::move(properties), {data}));
    return outputs.empty() ? Value() : outputs.front();
  }

  // Lists every match of the patterns, in path order.
  Result<List> ListAll(const std::vector<std::string>& patterns) {
    return engine_.RunStream("FileList",
                             {{"Pattern", Join(patterns, ";")},
                              {"SortOrder", "FilePathAsc"},
                              {"filterModTime", "NoFilter"},
                              {"N", 1}},
                             {""});
  }

  TestEngine engine_{FileFamily().kinds};
};

TEST_F(FilesTest, WritesAppendsAndReads) {
  const Value data = Object{{"a", "<"}};
  EXPECT_EQ(MUST(VariablesOf("FileWrite", {{"Filename", "new/out"}}, data)),
            Value(Object{{"Payload", data}, {"WrittenSize", 9}}));
  ASSERT_OK(engine_.Run("FileWrite", {{"Filename", "new/out"}, {"Append", true}}, 1.5));
  EXPECT_EQ(MUST(engine_.Run("FileRead", {{"Filename", engine_.DataPath("new/out")}})),
            Value(Blob{R"({"a":"<"}1.5)"}));

  EXPECT_THAT(ErrorText(engine_.Run("FileWrite", {{"Filename", "/dev/full"}}, "x")),
              HasSubstr("component: FileWrite: failed to write: "));
  EXPECT_THAT(ErrorText(engine_.Run("FileRead", {{"Filename", "(STDIN)"}})),
              HasSubstr("component: FileRead: failed to read: "));
  // A device that never ends was read until memory ran out.
  EXPECT_THAT(ErrorText(engine_.Run("FileRead", {{"Filename", "/dev/zero"}})),
              HasSubstr("component: FileRead: failed to read: read /dev/zero: too large"));

  // A pipe that nobody reads held the run until someone did.
  ASSERT_EQ(::mkfifo(engine_.DataPath("pipe").c_str(), 0600), 0);
  EXPECT_EQ(ErrorText(engine_.Run("FileWrite", {{"Filename", "pipe"}}, "x")),
            "component: FileWrite: failed to open: open " + engine_.DataPath("pipe") +
                ": no such device or address");
  Put("a", "x");
  EXPECT_EQ(
      ErrorText(engine_.Run(
          "FileCopy", {{"Filename", "a"}, {"OutputFilename", "pipe"}, {"Overwrite", "Force"}})),
      "component: FileCopy: failed to create file: open " + engine_.DataPath("pipe") +
          ": no such device or address");
}

// A pipe whose reader has stopped reading held the writer past the run's end and the program's
// stop.
TEST_F(FilesTest, WritingToAStalledPipeEndsWithTheRun) {
  ASSERT_EQ(::mkfifo(engine_.DataPath("pipe").c_str(), 0600), 0);
  const int reader = ::open(engine_.DataPath("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Put("large", std::string(1 << 20, 'x'));
  engine_.UseContext(Context().WithTimeout(100ms));
  EXPECT_THAT(
      ErrorText(engine_.Run("FileWrite", {{"Filename", "pipe"}}, std::string(1 << 20, 'x'))),
      EndsWith("context deadline exceeded"));
  EXPECT_THAT(
      ErrorText(engine_.Run(
          "FileCopy", {{"Filename", "large"}, {"OutputFilename", "pipe"}, {"Overwrite", "Force"}})),
      EndsWith("context deadline exceeded"));
  ::close(reader);
}

TEST_F(FilesTest, DeletesTreesButNeverTheDataFolder) {
  Put("tree/leaf", "x");
  ASSERT_EQ(symlink("../..", engine_.DataPath("up").c_str()), 0);
  for (const char* name : {".", "tree/..", "..", "up/doverin/data"}) {
    EXPECT_THAT(ErrorText(engine_.Run("FileDelete", {{"Filename", name}})),
                HasSubstr("failed to remove"));
    // A rename moved the whole folder away, and the next write began an empty one.
    EXPECT_THAT(
        ErrorText(engine_.Run("FileRename", {{"Filename", name}, {"NewFilename", "moved"}})),
        HasSubstr("failed to rename: the data folder would go with"));
  }
  EXPECT_FALSE(engine_.Run("FileDelete", {{"Filename", "tree"}, {"All", true}}));
  EXPECT_EQ(Content("tree/leaf"), "x");

  EXPECT_OK(engine_.Run("FileDelete", {{"Filename", "up"}}));
  EXPECT_EQ(Content("tree/leaf"), "x");
  EXPECT_OK(engine_.Run("FileDelete", {{"Filename", "tree"}}));
  EXPECT_FALSE(PathExists(engine_.DataPath("tree")));
  EXPECT_OK(engine_.Run("FileDelete", {{"Filename", "tree"}}));
}

TEST_F(FilesTest, CopiesByTheOverwritePolicy) {
  const struct {
    std::string_view policy;
    int64_t destination_time;
    std::string_view content;
    bool passes_on;
  } cases[] = {{"Never", 999, "old", false},
               {"Force", 1001, "new", true},
               {"Update", 1000, "new", true},
               {"Update", 1001, "old", false},
               {"KeepBoth", 999, "old", true}};
  Put("a.txt", "new");
  Put("out/b (1).txt", "taken");
  for (const auto& [policy, destination_time, content, passes_on] : cases) {
    Put("out/b.txt", "old", destination_time);
    const Value output = MUST(VariablesOf("FileCopy", {{"Filename", "a.txt"},
                                                       {"OutputFolderPath", "out"},
                                                       {"OutputFilename", "b"},
                                                       {"Overwrite", policy},
                                                       {"KeepTimestamp", true}}));
    EXPECT_EQ(Content("out/b.txt"), content) << policy;
    EXPECT_EQ(output["Size"], passes_on ? Value(3) : Value()) << policy;
  }
  EXPECT_EQ(MUST(Stat(engine_.DataPath("out/b (2).txt"))).ModifiedTime(), Time::FromUnix(1000));
}

// Times past 2262 do not fit in 64 bits of nanoseconds: such a source counted as older than any
// copy, and a kept timestamp came out in 1861.
TEST_F(FilesTest, CopiesAFileModifiedFarInTheFutureWithItsTime) {
  constexpr int64_t kIn2446 = 15032385535;
  Put("a.txt", "new", kIn2446);
  // The data folder's file system keeps such times (ext4, xfs and tmpfs do); the fault lay in
  // reading them.
  ASSERT_EQ(MUST(Stat(engine_.DataPath("a.txt"))).modified_seconds, kIn2446);
  Put("out/a.txt", "old", 1001);
  MUST(VariablesOf("FileCopy", {{"Filename", "a.txt"},
                                {"OutputFolderPath", "out"},
                                {"Overwrite", "Update"},
                                {"KeepTimestamp", true}}));
  EXPECT_EQ(Content("out/a.txt"), "new");
  EXPECT_EQ(MUST(Stat(engine_.DataPath("out/a.txt"))).ModifiedTime(), Time::FromUnix(kIn2446));
}

TEST_F(FilesTest, RefusedCopiesAndRenamesLoseNothing) {
  Put("a.txt", "a");
  Put("b.txt", "b");
  ASSERT_EQ(link(engine_.DataPath("a.txt").c_str(), engine_.DataPath("same.txt").c_str()), 0);
  const struct {
    std::string_view kind;
    Object properties;
    std::string_view error;
  } cases[] = {
      {"FileCopy", {{"OutputFilename", "same"}, {"Overwrite", "Force"}}, "is the source itself"},
      {"FileCopy",
       {{"OutputFilename", "b"}, {"Overwrite", "Error"}},
       "file already exists at path"},
      {"FileCopy", {{"OutputFilename", "x/b"}}, "invalid OutputFilename"},
      {"FileCopy", {{"Overwrite", "force"}}, "the value must be valid value"},
      {"FileRename", {{"NewFilename", "b.txt"}}, "file name already exists at path"},
      {"FileRename", {{"NewFilename", "b/"}}, "invalid NewFilename"},
  };
  for (auto [kind, properties, error] : cases) {
    properties["Filename"] = "a.txt";
    EXPECT_THAT(ErrorText(engine_.Run(kind, properties)), HasSubstr(error));
    EXPECT_EQ(Content("a.txt") + Content("b.txt"), "ab");
  }

  EXPECT_OK(engine_.Run(
      "FileRename", {{"Filename", "a.txt"}, {"NewFilename", "b.txt"}, {"AllowOverwrite", true}}));
  EXPECT_EQ(Content("a.txt") + Content("b.txt"), "(missing)a");
}

// A write or a copy bigger than the disk's room fails before it fills the disk, and leaves the file
// it would have replaced or continued as it was; within the room, each still writes.
TEST_F(FilesTest, WritesAndCopiesNoMoreThanTheDiskHasRoomFor) {
  Put("big.bin", std::string(300000, 'x'));
  Put("small.bin", std::string(1000, 'x'));
  const ScopedEnvironment room("VELMOR_DISK_ROOM", "100000");
  const struct {
    std::string_view kind;
    Object properties;
    std::string_view context;
  } cases[] = {
      {"FileWrite", {{"Filename", "old.txt"}}, "failed to write"},
      {"FileWrite", {{"Filename", "old.txt"}, {"Append", true}}, "failed to write"},
      {"FileCopy",
       {{"Filename", "big.bin"}, {"OutputFilename", "old.txt"}, {"Overwrite", "Force"}},
       "failed to copy file"},
  };
  for (const auto& [kind, properties, context] : cases) {
    Put("old.txt", "old");
    // Only the head of a text that may hold the whole payload is shown.
    const std::string error =
        ErrorText(engine_.Run(kind, properties, Blob{std::string(300000, 'y')})).substr(0, 200);
    EXPECT_THAT(error, testing::AllOf(HasSubstr(fmt::format("component: {}: {}: ", kind, context)),
                                      EndsWith("insufficient storage")))
        << kind;
    EXPECT_EQ(Content("old.txt").substr(0, 10), "old") << kind;
  }
  // A copy made for nothing would pass for a copy that exists to the next run's policy.
  EXPECT_THAT(ErrorText(engine_.Run("FileCopy", {{"Filename", "big.bin"},
                                                 {"OutputFilename", "fresh.bin"},
                                                 {"Overwrite", "Never"}})),
              EndsWith("insufficient storage"));
  EXPECT_EQ(Content("fresh.bin"), "(missing)");

  EXPECT_OK(engine_.Run("FileWrite", {{"Filename", "old.txt"}}, Blob{std::string(1000, 'y')}));
  EXPECT_OK(engine_.Run(
      "FileCopy",
      {{"Filename", "small.bin"}, {"OutputFilename", "copy.bin"}, {"Overwrite", "Force"}}));
  EXPECT_EQ(Content("old.txt").size() + Content("copy.bin").size(), 2000);
  // What takes no room on the disk is written all the same.
  EXPECT_OK(engine_.Run("FileWrite", {{"Filename", "/dev/null"}}, Blob{std::string(300000, 'y')}));
}

TEST_F(FilesTest, ListsFiltersAndSorts) {
  Put("d/a", "22", 3000);
  Put("d/b", "22", 1000);
  Put("d/.hidden", "");
  Put("d/sub/0", "1", 2000);
  const struct {
    Object properties;
    std::string_view expected;
  } cases[] = {
      {{}, "d/a d/b d/sub/0"},
      {{{"SortOrder", "FilenameAsc"}, {"IncHidden", true}}, "d/.hidden d/sub/0 d/a d/b"},
      {{{"SortOrder", "FileSizeDesc"}, {"MaxFileCount", 2}}, "d/b d/a"},
      {{{"SortOrder", "ModifiedTimeAsc"}}, "d/b d/sub/0 d/a"},
      {{{"IncFILE", false}, {"IncDIR", true}}, "d/sub"},
      {{{"filterModTime", "PastNDays"}}, ""},
      {{{"filterModTime", "CustomRange"},
        {"StartTime", "1970-01-01T00:33:20Z"},
        {"EndTime", "1970-01-01T00:50:00Z"}},
       "d/sub/0"},
  };
  for (auto [properties, expected] : cases) {
    properties.merge(Object{{"Pattern", "d/sub/?;d/*"},
                            {"SortOrder", "FilePathAsc"},
                            {"filterModTime", "NoFilter"},
                            {"N", 1}});
    std::vector<std::string> paths;
    for (const Value& file : MUST(engine_.RunStream("FileList", properties, {""}))) {
      paths.push_back(*file["Path"].IfText());
    }
    EXPECT_EQ(Join(paths, " "), expected);
  }
}

// Times past 2262 do not fit in 64 bits of nanoseconds; such a file came out as modified in 1861.
TEST_F(FilesTest, ListsAFileModifiedFarInTheFutureAsTheLatest) {
  Put("d/now", "", 2000);
  Put("d/later", "");
  const std::string later = engine_.DataPath("d/later");
  const struct timespec times[2] = {{.tv_sec = 15032385535}, {.tv_sec = 15032385535}};
  ASSERT_EQ(::utimensat(AT_FDCWD, later.c_str(), times, 0), 0);
  const int64_t stored = MUST(Stat(later)).modified_seconds;
  // The data folder's file system keeps such times (ext4, xfs and tmpfs do).
  ASSERT_EQ(stored, 15032385535);

  const List files = MUST(engine_.RunStream("FileList",
                                            {{"Pattern", "d/*"},
                                             {"SortOrder", "ModifiedTimeDesc"},
                                             {"filterModTime", "NoFilter"},
                                             {"N", 1}},
                                            {""}));
  ASSERT_EQ(files.size(), 2);
  EXPECT_EQ(*files[0]["Name"].IfText(), "later");
  EXPECT_EQ(files[0]["ModTime"], Value(Time::FromUnix(stored).Local()));
}

// A walk that matches nothing posts nothing, and went on for a minute after its run was cancelled.
TEST_F(FilesTest, AListingThatFindsNothingEndsWithItsRun) {
  for (int i = 0; i < 500; ++i) Put(fmt::format("d/file-{:03}", i), "");
  const std::vector<std::string> pieces(5000, "d/none*");
  engine_.UseContext(Context().WithTimeout(100ms));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THAT(ErrorText(ListAll(pieces)), HasSubstr("component: FileList: failed to walk list: "));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

// A file grew its payload as it was read, twice its size at each step: a file of 70 MB took more
// than a run's share of memory of 288 MiB by the time its payload was used.
TEST_F(FilesTest, AFileReadCostsItsOwnSize) {
  constexpr size_t kMiB = size_t{1} << 20;
  const std::string content(12 * kMiB, 'x');
  Put("large", content);
  MemoryRoom room(256 * kMiB, 64 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  Value read;
  {
    const MemoryAccount::Scope charged(account);
    read = MUST(engine_.Run("FileRead", {{"Filename", "large"}}));
  }
  EXPECT_EQ(val::Binary(read), content);
  EXPECT_LT(account->Peak(), content.size() * 3 / 2);
}

// A list that names one folder many times costs the square of its length: the walk itself must
// stop once the run has spent its share of memory, not only the first look at a file after it.
TEST_F(FilesTest, AListOfManyPatternsStopsAtTheRunsShareOfMemory) {
  constexpr size_t kMiB = size_t{1} << 20;
  for (int i = 0; i < 300; ++i) Put(fmt::format("d/file-with-a-long-name-{:04}", i), "");
  std::vector<std::string> pieces(1000, "d/*");
  MemoryRoom room(256 * kMiB, 4 * kMiB);
  const std::shared_ptr<MemoryAccount> account = MemoryAccount::Open(room);
  {
    const MemoryAccount::Scope charged(account);
    EXPECT_THAT(ErrorText(ListAll(pieces)), HasSubstr("more than its share of memory"));
  }
  EXPECT_LT(account->Peak(), 12 * kMiB);
}

TEST(TimeRangeTest, CountsFromNowOrFromTheWholeDayOrHour) {
  // The day after the clocks went forward.
  const Time now = Time::FromCivil({2024, 4, 1, 1, 30}, MUST(Zone::Load("Europe/Berlin")));
  const struct {
    Object properties;
    std::string_view expected;
  } cases[] = {
      {{{"filterModTime", "PastNDays"}, {"N", 1}},
       "from 2024-03-31 01:30:00 +0100 to 2024-04-01 01:30:00 +0200"},
      {{{"filterModTime", "newerthanndays"}, {"N", 1}},
       "from 2024-03-31 00:00:00 +0100 to 2024-04-01 00:00:00 +0200"},
      {{{"filterModTime", "OlderThanNHours"}, {"N", 2}}, "before 2024-03-31 23:00:00 +0200"},
      {{{"filterModTime", "OlderThanNHours"}, {"N", 1e18}}, "before 1731"},
      {{{"filterModTime", "CustomRange"}, {"StartTime", "2024-02"}},
       "after 2024-02-01 00:00:00 +0100"},
      {{{"filterModTime", "CustomRange"}}, "StartTime and EndTime cannot both be empty"},
      {{{"filterModTime", "CustomRange"}, {"EndTime", "2024-02-01 10:00:00+01:00"}},
       "invalid EndTime format: invalid datetime string"},
      {{{"filterModTime", "NoFilter"}, {"N", 0}}, "invalid N: must be greater than or equal to 1"},
  };
  for (const auto& [properties, expected] : cases) {
    const Result<TimeRange> range = GetFilterTimeRange(properties, now);
    EXPECT_THAT(range ? range->Describe() : ErrorText(range),
                testing::StartsWith(std::string(expected)));
  }
}

TEST_F(FilesTest, ExecGivesOutputsAndExitCode) {
  const std::string big(1 << 20, 'x');
  const struct {
    Object properties;
    Value input;
    Value output;
    Value errors;
    int exit_code;
  } cases[] = {
      {{{"Command", "cat; echo e >&2"}, {"Output", "STDOUT"}}, big, big, "e\n", 0},
      {{{"Command", "echo o; echo e >&2; exit 3"}, {"Output", "combine"}}, big, "o\ne\n", "", 3},
      {{{"Command", "cat"}, {"OutputType", "Binary"}}, List{1}, Blob{"[1]"}, Blob(), 0},
      {{{"Command", "sleep 100"}, {"Timeout", 20}}, nullptr, "", "", -1},
      {{{"Command", "sleep 100 & exit 4"}, {"Timeout", 3000}}, nullptr, "", "", 4},
  };
  for (auto [properties, input, output, errors, exit_code] : cases) {
    properties.merge(Object{{"Output", "stdout"}, {"ContinueOnError", true}});
    EXPECT_EQ(MUST(VariablesOf("Exec", properties, input)),
              Value(Object{{"Payload", output}, {"Stderr", errors}, {"ExitCode", exit_code}}));
  }
}

TEST_F(FilesTest, ExecLogsTheConsoleOfAFailedCommand) {
  const char* command = R"(printf 'why\r\n' >&2; head -c 99 /dev/zero >&2; exit 3)";
  EXPECT_EQ(ErrorText(engine_.Run("Exec", {{"Command", command}, {"Output", "stdout"}})),
            "component: Exec: failed to run: exit status 3");
  EXPECT_THAT(engine_.Log().Lines(),
              testing::IsSupersetOf({EndsWith("] why"), EndsWith("] " + std::string(29, '.') +
                                                                 "(binary cancelled)")}));
}

}  // namespace
}  // namespace velmor::action
