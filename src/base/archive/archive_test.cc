// Checked against the gzip and unzip programs and Python's zipfile.

#include <gmock/gmock.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "base/archive/deflate.h"
#include "base/archive/zip_directory.h"
#include "base/archive/zip_reader.h"
#include "base/archive/zip_testing.h"
#include "base/archive/zip_writer.h"
#include "base/bytes.h"
#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/random.h"
#include "support/expect.h"

namespace velmor::archive {
namespace {

Result<std::string> Gunzip(std::string bytes) {
  StringReader source(std::move(bytes));
  GzipReader reader(source);
  return ReadAll(reader);
}

TEST(GzipTest, AgreesWithTheProgramAndNoticesDamage) {
  const std::string text = RandomBytes(50'000) + std::string(500'000, 'x');
  StringWriter packed;
  GzipWriter writer(packed);
  ASSERT_OK(writer.Write(text));
  ASSERT_OK(writer.Close());
  EXPECT_TRUE(MUST(CaptureProcess({}, {{"gzip", "-d"}}, packed.Text())).output == text);

  const std::string member = MUST(CaptureProcess({}, {{"gzip"}}, text)).output;
  EXPECT_TRUE(MUST(Gunzip(member + member)) == text + text);
  EXPECT_TRUE(Gunzip(member.substr(0, member.size() - 1)).Is(kErrUnexpectedEnd));
  EXPECT_TRUE(Gunzip("plain text").Is(kErrBadGzip));
}

class ZipTest : public testing::Test {
 protected:
  std::string At(std::string_view name) const { return folder_.Path(name); }

  // Runs `script` with `zip`, the archive "test.zip" opened in `mode`.
  std::string Python(std::string_view mode, std::string_view script) const {
    const std::string program = fmt::format(
        "from zipfile import *\nwith ZipFile('test.zip', '{}') as zip: {}", mode, script);
    return MUST(CommandOutput({}, {{"/usr/bin/python3", "-Xutf8", "-c", program}, folder_.Path()}));
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  std::string zip_ = At("test.zip");
};

TEST_F(ZipTest, ATreeSurvivesTheRoundTrip) {
  const std::string content = RandomBytes(200'000);
  ASSERT_OK(MakeFolders(At("tree/a/empty"), 0700));
  ASSERT_OK(WriteFile(At("tree/a/温度.acs"), content, 0600));
  ASSERT_OK(WriteFile(At("tree/b"), "", 0700));
  File output = MUST(File::Create(zip_));
  ASSERT_OK(Compress(output, At("tree")));

  EXPECT_OK(CommandOutput({}, {{"unzip", "-t", zip_}}));
  EXPECT_EQ(Python("r", "[print(i.filename, hex(i.external_attr)) for i in zip.infolist()]"),
            "a 0x41c00010\na/empty 0x41c00010\na/温度.acs 0x81800000\nb 0x81c00000\n");

  ASSERT_OK(ExtractZip(zip_, At("copy"), {.make_parents = false}));
  EXPECT_TRUE(FolderExists(At("copy/a/empty")));
  EXPECT_TRUE(MUST(ReadFile(At("copy/a/温度.acs"))) == content);
  EXPECT_EQ(MUST(Stat(At("copy/b"))).mode, 0700);
}

// What others write below a packed folder, such as actions in their data folder, never brings
// anything from outside it into the archive: a link is left out, not followed, to a file or a
// folder. Extraction makes no links, so it would only have come back as a file. A pipe or a socket
// is left out too, rather than failing the whole archive; the caller hears of each.
TEST_F(ZipTest, APackedTreeTakesOnlyItsFilesAndFolders) {
  ASSERT_OK(MakeFolders(At("outside/inner")));
  ASSERT_OK(WriteFile(At("outside/secret"), "not for the archive"));
  ASSERT_OK(WriteFile(At("outside/inner/deeper"), "nor this"));
  ASSERT_OK(MakeFolders(At("tree/data")));
  ASSERT_OK(WriteFile(At("tree/data/kept.json"), "kept"));
  ASSERT_EQ(::symlink(At("outside/secret").c_str(), At("tree/data/file-link").c_str()), 0);
  ASSERT_EQ(::symlink(At("outside").c_str(), At("tree/folder-link").c_str()), 0);
  ASSERT_EQ(::symlink("kept.json", At("tree/data/inner-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(At("tree/data/pipe").c_str(), 0600), 0);
  const Descriptor listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un address{.sun_family = AF_UNIX};
  const std::string socket_path = At("tree/socket");
  ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
            0);

  std::vector<std::string> left_out;
  File output = MUST(File::Create(zip_));
  ASSERT_OK(Compress(output, At("tree"), [&](std::string_view path, std::string_view why) {
    left_out.push_back(fmt::format("{}: {}", MUST(RelativePath(At("tree"), path)), why));
  }));
  ASSERT_OK(output.Close());

  EXPECT_EQ(Python("r", "[print(i.filename) for i in zip.infolist()]"), "data\ndata/kept.json\n");
  EXPECT_THAT(left_out,
              testing::UnorderedElementsAre("data/file-link: a link", "data/inner-link: a link",
                                            "data/pipe: not a regular file", "folder-link: a link",
                                            "socket: not a regular file"));
  ASSERT_OK(ExtractZip(zip_, At("copy")));
  EXPECT_THAT(ListFilesBelow(At("copy")), testing::ElementsAre(At("copy/data/kept.json")));
}

// Takes `room` bytes, and refuses what would not fit, as a full disk does.
class ShortWriter : public Writer {
 public:
  explicit ShortWriter(size_t room) : room_(room) {}

  Status Write(std::string_view data) override {
    if (data.size() > room_) return Error("no space left on device");
    room_ -= data.size();
    return {};
  }

 private:
  size_t room_;
};

TEST_F(ZipTest, AnArchiveThatCannotBeFinishedFails) {
  ASSERT_OK(MakeFolder(At("tree")));
  ASSERT_OK(WriteFile(At("tree/a.acs"), RandomBytes(10'000)));
  StringWriter whole;
  ASSERT_OK(Compress(whole, At("tree")));

  const size_t size = whole.Text().size();
  for (const size_t room : {size_t{0}, size / 2, size - 1}) {
    ShortWriter output(room);
    EXPECT_FALSE(Compress(output, At("tree"))) << room;
  }
  ShortWriter output(size);
  EXPECT_OK(Compress(output, At("tree")));
}

TEST_F(ZipTest, HoldsNoEntriesOrMoreThanSixteenBitsCanCount) {
  for (const int count : {0, 70'000}) {
    StringWriter output;
    ZipWriter writer(output);
    for (int index = 0; index < count; ++index) {
      MUST(writer.AddText({.name = "same", .is_folder = true}, ""));
    }
    ASSERT_OK(writer.Close());
    ASSERT_OK(WriteFile(zip_, output.Text()));
    EXPECT_EQ(Python("r", "print(len(zip.namelist()), end='')"), std::to_string(count));

    // Beyond the bound that a reader has unless it names another; one of the system's own
    // archives is read whatever it holds.
    EXPECT_EQ(static_cast<uint64_t>(count) > kMostEntries,
              ZipReader::FromBytes(output.Text()).Is(kErrTooLarge));
    ZipReader reader = MUST(ZipReader::FromBytes(output.Take(), {.max_entries = std::nullopt}));
    int found = 0;
    while (MUST(reader.Next())) ++found;
    EXPECT_EQ(found, count);
  }
}

// Opening reads the whole directory, which costs memory for every entry however small it is.
TEST_F(ZipTest, ADirectoryOfMoreEntriesThanItsReaderTakesIsRefusedUnread) {
  std::vector<ZeroFile> files;
  for (int number = 0; number < 2000; ++number) files.push_back({fmt::format("f{}", number)});
  std::string bytes = ZipOfZeros(files);
  // The end record may state a count of its own: every record counts, wherever it lies.
  std::string understated = bytes;
  const size_t end = understated.rfind(std::string_view("PK\5\6", 4));
  understated.replace(end + 8, 4, std::string_view("\1\0\1\0", 4));

  const auto entries = [&](const std::string& archive, std::optional<uint64_t> most) {
    MUST(WriteFile(zip_, archive));
    const ZipReadOptions options{.max_entries = most};
    Result<ZipReader> opened = ZipReader::Open(zip_, options);
    const Result<ZipDirectory> directory = ZipDirectory::Open(zip_, options);
    EXPECT_EQ(opened.Is(kErrTooLarge), ZipReader::FromBytes(archive, options).Is(kErrTooLarge));
    EXPECT_EQ(opened.Is(kErrTooLarge), directory.Is(kErrTooLarge));
    if (!opened) return ErrorText(opened);
    int found = 0;
    while (MUST(opened->Next())) ++found;
    EXPECT_EQ(directory->Members().size(), static_cast<size_t>(found));
    return fmt::format("{} entries", found);
  };
  const struct {
    const std::string& archive;
    std::optional<uint64_t> most;
    std::string_view expected;
  } cases[] = {
      {bytes, 2000, "2000 entries"},
      {bytes, 1999, "zip: the archive has more than 1999 entries"},
      {bytes, 0, "zip: the archive has more than 0 entries"},
      {understated, std::nullopt, "2000 entries"},
      {understated, 1999, "zip: the archive has more than 1999 entries"},
  };
  for (const auto& [archive, most, expected] : cases) {
    EXPECT_EQ(entries(archive, most), expected) << (&archive == &bytes) << " " << most.value_or(0);
  }
}

TEST_F(ZipTest, OnlyARegularFileOpensAsAnArchive) {
  // Opening a pipe waited for a writer that never came; a folder is no archive either.
  ASSERT_EQ(::mkfifo(At("pipe.zip").c_str(), 0600), 0);
  ASSERT_OK(MakeFolder(At("folder.zip")));
  for (const std::string_view name : {"pipe.zip", "folder.zip"}) {
    const Result<ZipReader> opened = ZipReader::Open(At(name));
    EXPECT_TRUE(opened.Is(kErrNotRegularFile)) << name << ": " << opened.error().Text();
  }
}

TEST_F(ZipTest, ReadsAnArchiveBehindOtherData) {
  ASSERT_OK(WriteFile(zip_, std::string(1000, 'm')));
  EXPECT_TRUE(ZipReader::Open(zip_).Is(kErrNotZip));

  Python("a", "zip.writestr('first', 'x'); zip.writestr('labels', 'cat', ZIP_DEFLATED)");
  ZipReader reader = MUST(ZipReader::Open(zip_));
  ASSERT_OK(reader.Find("labels"));
  EXPECT_EQ(MUST(ReadAll(reader)), "cat");
  EXPECT_TRUE(reader.Find("first").Is(kErrNotFound));
}

TEST_F(ZipTest, HostileArchivesDoNoHarm) {
  for (const std::string& name : {std::string("a/../../escaped"), At("escaped")}) {
    Python("w", fmt::format("zip.writestr('{}', 'x')", name));
    EXPECT_TRUE(ExtractZip(zip_, At("out")).Is(kErrOutsideFolder)) << name;
  }
  EXPECT_FALSE(PathExists(At("escaped")));

  Python("w", "i = ZipInfo('link'); i.external_attr = 0o120777 << 16; zip.writestr(i, '/etc')");
  ASSERT_OK(ExtractZip(zip_, At("out")));
  EXPECT_EQ(MUST(ReadFile(At("out/link"))), "/etc");

  // Links that the folder holds already are never followed.
  ASSERT_OK(MakeFolders(At("outside")));
  ASSERT_OK(WriteFile(At("victim"), "kept"));
  ASSERT_EQ(::symlink(At("outside").c_str(), At("out/dirlink").c_str()), 0);
  ASSERT_EQ(::symlink(At("victim").c_str(), At("out/filelink").c_str()), 0);
  for (const std::string_view name : {"dirlink/planted", "dirlink/deeper/planted", "filelink"}) {
    Python("w", fmt::format("zip.writestr('{}', 'x')", name));
    EXPECT_TRUE(ExtractZip(zip_, At("out")).Is(kErrOutsideFolder)) << name;
  }
  EXPECT_THAT(ListFilesBelow(At("outside")), testing::IsEmpty());
  EXPECT_EQ(MUST(ReadFile(At("victim"))), "kept");

  Python("w", "zip.writestr('damaged', 'content')");
  std::string bytes = MUST(ReadFile(zip_));
  bytes[bytes.find("content")] = 'C';
  ZipReader damaged = MUST(ZipReader::FromBytes(bytes));
  EXPECT_TRUE(ExtractZip(damaged, At("out")).Is(kErrBadEntry));
  EXPECT_FALSE(PathExists(At("out/damaged")));
}

TEST_F(ZipTest, ExtractionStopsAtItsSizeLimit) {
  Python("w", "[zip.writestr(f'{n}', bytes(100_000), ZIP_DEFLATED) for n in range(5)]");
  const ExtractOptions bounded{.size_limit = 250'000};

  // The table states it all: nothing is written.
  EXPECT_TRUE(ExtractZip(zip_, At("refused"), bounded).Is(kErrTooLarge));
  EXPECT_FALSE(PathExists(At("refused/0")));

  // Counted as it is written, the file that passes the limit is removed.
  ZipReader zip = MUST(ZipReader::FromBytes(MUST(ReadFile(zip_))));
  EXPECT_EQ(ErrorText(ExtractZip(zip, At("counted"), bounded)),
            "zip: the files would take up more than 250000 bytes");
  EXPECT_TRUE(PathExists(At("counted/1")));
  EXPECT_FALSE(PathExists(At("counted/2")));

  // A table that claims a terabyte for a few bytes is believed as far as refusing goes. Sizes stand
  // only in the table when the writer could not go back to the entry's header.
  const std::string claim = BytesFromDump(
      "50 4b 03 04 14 00 08 00 08 00 00 00 21 00 00 00 00 00 00 00 00 00 00 00 00 00 05 00 00 00 "
      "73 "
      "6d 61 6c 6c ab 00 00 50 4b 07 08 83 16 dc 8c 03 00 00 00 01 00 00 00 50 4b 01 02 2d 03 2d "
      "00 "
      "08 00 08 00 00 00 21 00 83 16 dc 8c ff ff ff ff ff ff ff ff 05 00 14 00 00 00 00 00 00 00 "
      "00 "
      "00 80 01 00 00 00 00 73 6d 61 6c 6c 01 00 10 00 00 00 00 00 00 01 00 00 03 00 00 00 00 00 "
      "00 "
      "00 50 4b 05 06 00 00 00 00 01 00 01 00 47 00 00 00 36 00 00 00 00 00");
  ASSERT_OK(WriteFile(zip_, claim));
  EXPECT_TRUE(ExtractZip(zip_, At("claimed"), bounded).Is(kErrTooLarge));
  EXPECT_FALSE(PathExists(At("claimed/small")));
}

// Tiny files expand too: each takes at least a block of the disk, whatever its size.
TEST_F(ZipTest, EachEntryCountsTheBlockThatItTakes) {
  std::vector<ZeroFile> files;
  for (int number = 0; number < 2000; ++number) files.push_back({fmt::format("f{}", number), 1});
  ASSERT_OK(WriteFile(zip_, ZipOfZeros(files)));
  const ExtractOptions bounded{.size_limit = 1 << 20};

  EXPECT_TRUE(ExtractZip(zip_, At("refused"), bounded).Is(kErrTooLarge));
  EXPECT_FALSE(PathExists(At("refused/f0")));

  ZipReader zip = MUST(ZipReader::FromBytes(MUST(ReadFile(zip_))));
  EXPECT_TRUE(ExtractZip(zip, At("counted"), bounded).Is(kErrTooLarge));
  EXPECT_EQ(ListFilesBelow(At("counted")).size(), (1 << 20) / kEntryCost - 1);
}

TEST_F(ZipTest, ABombStopsAtTheBoundThatItsExtractionShares) {
  constexpr uint64_t kMebibyte = 1 << 20;
  const std::string bomb = ZipOfZeros({{"x.acs", 64 * kMebibyte}});
  ASSERT_LT(bomb.size(), 100'000);

  // Read as it comes, the bomb writes no more than the bound, and what it began is removed.
  const auto started = std::chrono::steady_clock::now();
  ZipReader zip = MUST(ZipReader::FromBytes(bomb));
  EXPECT_TRUE(ExtractZip(zip, At("bomb"), {.size_limit = kMebibyte}).Is(kErrTooLarge));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_THAT(ListFilesBelow(At("bomb")), testing::IsEmpty());

  // Without a limit of the caller's the bound is the room on the disk.
  const Extraction unbounded = MUST(Extraction::Begin(At("not/made/yet")));
  EXPECT_LE(unbounded.Limit(), MUST(FreeSpace(At(""))));
  EXPECT_GT(unbounded.Limit(), 0);

  // An archive found inside another has what the outer one left.
  ASSERT_OK(WriteFile(zip_, ZipOfZeros({{"inner.zip", 0}, {"filler", 600'000}})));
  ASSERT_OK(WriteFile(At("inner.zip"), ZipOfZeros({{"a", 300'000}, {"b", 300'000}})));
  Extraction nested = MUST(Extraction::Begin(At("outer"), 1'000'000));
  ASSERT_OK(nested.Extract(zip_, At("outer"), {.target_name = [](const ZipEntry& entry) {
                             return entry.name == "filler" ? std::optional(entry.name)
                                                           : std::nullopt;
                           }}));
  EXPECT_EQ(nested.Written(), 600'000 + kEntryCost);
  ZipReader inner = MUST(ZipReader::Open(At("inner.zip")));
  EXPECT_EQ(ErrorText(nested.Extract(inner, At("outer/inner"))),
            fmt::format("zip: the files would take up more than {} bytes", 400'000 - kEntryCost));
  EXPECT_TRUE(FileExists(At("outer/inner/a")));
  EXPECT_FALSE(PathExists(At("outer/inner/b")));
  // Read from its file, the inner archive's table is enough to refuse it.
  EXPECT_TRUE(nested.Extract(At("inner.zip"), At("outer/again")).Is(kErrTooLarge));
  EXPECT_FALSE(PathExists(At("outer/again")));
}

TEST_F(ZipTest, AnEntryDeeperThanAPathCanReachIsRefused) {
  const std::string long_name(200, 'd');
  std::string beyond_the_path_limit;
  for (int level = 0; level < 21; ++level) beyond_the_path_limit += long_name + "/";
  std::string too_many_folders;
  for (size_t level = 0; level < kDeepestEntry; ++level) too_many_folders += "f/";
  const std::string deepest = too_many_folders.substr(2) + "x";

  for (const std::string& name :
       {beyond_the_path_limit + "x.acs", too_many_folders + "x", too_many_folders + "f/"}) {
    const std::string archive = ZipOfZeros({{"first", 1}, {name, 10}});
    // Read as it comes, what comes before the entry stays; from a file, nothing is written.
    ZipReader zip = MUST(ZipReader::FromBytes(archive));
    const Status extracted = ExtractZip(zip, At("deep"));
    EXPECT_TRUE(extracted.Is(kErrTooDeep)) << ErrorText(extracted);
    EXPECT_THAT(ListFilesBelow(At("deep")), testing::ElementsAre(At("deep/first")));
    EXPECT_FALSE(PathExists(At("deep/") + name.substr(0, 2)));
    ASSERT_OK(RemoveAll(At("deep")));
    ASSERT_OK(WriteFile(zip_, archive));
    EXPECT_TRUE(ExtractZip(zip_, At("deep")).Is(kErrTooDeep));
    EXPECT_FALSE(PathExists(At("deep")));
  }

  ASSERT_OK(WriteFile(zip_, ZipOfZeros({{deepest, 1}})));
  ASSERT_OK(ExtractZip(zip_, At("deep")));
  EXPECT_TRUE(FileExists(At("deep/" + deepest)));
  EXPECT_TRUE(ExtractZip(zip_, At("deep"), {.max_depth = 3}).Is(kErrTooDeep));
}

TEST_F(ZipTest, EntriesAreWrittenWhereTheCallerPlacesThem) {
  Python("w",
         "zip.writestr('repo/a/b', 'b'); zip.writestr('repo/.info', 'i'); zip.mkdir('repo/c')");
  const ExtractOptions placed{.target_name = [](const ZipEntry& entry) {
    if (entry.is_folder || entry.name.ends_with(".info")) return std::optional<std::string>();
    return std::optional(entry.name.substr(std::string_view("repo/").size()));
  }};
  ASSERT_OK(ExtractZip(zip_, At("placed"), placed));
  EXPECT_THAT(ListFilesBelow(At("placed")), testing::ElementsAre(At("placed/a/b")));
}

TEST_F(ZipTest, NameOnlyEntriesCarryNoTimeOrAttributes) {
  File output = MUST(File::Create(zip_));
  ZipWriter writer(output);
  ASSERT_OK(writer.AddText({.name = "repo/a", .mode = 0700, .name_only = true}, "alpha"));
  ASSERT_OK(writer.AddText({.name = "repo/b", .mode = 0600}, "beta"));
  ASSERT_OK(writer.Close());
  ASSERT_OK(output.Close());

  EXPECT_EQ(Python("r",
                   "[print(i.filename, i.date_time == (1980, 0, 0, 0, 0, 0), "
                   "hex(i.external_attr), i.create_system, len(i.extra)) "
                   "for i in zip.infolist()]"),
            "repo/a True 0x0 0 0\nrepo/b False 0x81800000 3 9\n");
  EXPECT_OK(CommandOutput({}, {{"unzip", "-t", zip_}}));
}

// Each time field holds the nearest time that it can: the extended one counts 32 bits of seconds
// from 1970, the DOS one the years from 1980 to 2107.
TEST_F(ZipTest, TimesBeyondWhatTheFieldsHoldAreClampedAlike) {
  const struct {
    int64_t modified;
    const char* expected;
  } cases[] = {
      {15'000'000'000, "(2107, 12, 31, 23, 59, 58) 4294967295"},
      {-300'000'000, "(1980, 1, 1, 0, 0, 0) 0"},
  };
  for (const auto& [modified, expected] : cases) {
    ASSERT_OK(WriteFile(At("file"), "x"));
    ASSERT_OK(SetModified(At("file"), Time::FromUnix(modified)));
    File output = MUST(File::Create(zip_));
    ZipWriter writer(output);
    ASSERT_OK(writer.AddFile("file", At("file")));
    ASSERT_OK(writer.Close());
    ASSERT_OK(output.Close());
    EXPECT_EQ(Python("r",
                     "i = zip.getinfo('file'); "
                     "print(i.date_time, int.from_bytes(i.extra[5:9], 'little'))"),
              std::string(expected) + "\n")
        << modified;
  }
}

TEST_F(ZipTest, StoredMembersAreCopiedAsTheyAre) {
  // Deflated by this writer, and stored without compression by another.
  File first = MUST(File::Create(zip_));
  ZipWriter writer(first);
  const std::string content = RandomBytes(100'000) + std::string(300'000, 'z');
  ASSERT_OK(writer.AddText({.name = "deflated"}, content));
  ASSERT_OK(writer.AddText({.name = "folder", .is_folder = true}, ""));
  ASSERT_OK(writer.Close());
  ASSERT_OK(first.Close());
  Python("a", "zip.writestr('stored', 'as it is')");

  const ZipDirectory source = MUST(ZipDirectory::Open(zip_));
  ASSERT_EQ(source.Members().size(), 3u);
  EXPECT_EQ(source.Members()[0].method, 8);
  EXPECT_LT(source.Members()[0].stored_size, content.size());
  EXPECT_TRUE(source.Members()[1].is_folder);
  EXPECT_EQ(source.Members()[2].method, 0);

  const std::string copy_path = At("copy.zip");
  File copy = MUST(File::Create(copy_path));
  ZipWriter copier(copy);
  for (const StoredMember& member : source.Members()) {
    if (member.is_folder) continue;
    std::unique_ptr<Reader> bytes = MUST(source.OpenStored(member));
    ASSERT_OK(copier.AddStored({.name = "c/" + member.name, .name_only = true}, member, *bytes));
  }
  ASSERT_OK(copier.Close());
  ASSERT_OK(copy.Close());

  EXPECT_OK(CommandOutput({}, {{"unzip", "-t", copy_path}}));
  ZipReader reader = MUST(ZipReader::Open(copy_path));
  ASSERT_OK(reader.Find("c/deflated"));
  EXPECT_TRUE(MUST(ReadAll(reader)) == content);
  ASSERT_OK(reader.Find("c/stored"));
  EXPECT_EQ(MUST(ReadAll(reader)), "as it is");

  // Fewer bytes than the member states make no entry that would read as whole.
  StringWriter sink;
  ZipWriter short_writer(sink);
  StringReader cut("abc");
  EXPECT_TRUE(
      short_writer.AddStored({.name = "cut"}, source.Members()[0], cut).Is(kErrUnexpectedEnd));
}

TEST_F(ZipTest, ADirectoryThatDoesNotHoldTogetherIsRefused) {
  ASSERT_OK(WriteFile(zip_, "not an archive at all, not even close"));
  EXPECT_TRUE(ZipDirectory::Open(zip_).Is(kErrNotZip));

  Python("w", "zip.writestr('a', 'x' * 1000, ZIP_DEFLATED)");
  std::string bytes = MUST(ReadFile(zip_));
  // The directory's offset in the end record, pointed past the end.
  bytes[bytes.size() - 6] = '\xff';
  ASSERT_OK(WriteFile(zip_, bytes));
  EXPECT_TRUE(ZipDirectory::Open(zip_).Is(kErrBadEntry));

  // A directory whose entries all point at one member, which a copy would write each time.
  Python("w", "zip.writestr('a', 'x' * 1000)");
  ASSERT_OK(WriteFile(zip_, RepeatMember(MUST(ReadFile(zip_)), "a", 3)));
  const Result<ZipDirectory> overlapping = ZipDirectory::Open(zip_);
  EXPECT_TRUE(overlapping.Is(kErrBadEntry));
  EXPECT_EQ(ErrorText(overlapping), "zip: members overlap");
}

}  // namespace
}  // namespace velmor::archive
