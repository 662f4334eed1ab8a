/*
 * Checks both readers of the identifier map on files written to a temporary folder, and looks up
 * names in the maps they return. The fixture owns that folder, and gtest builds a new fixture for
 * each test, so no file carries over from one test to the next. Contents are tried in turn under
 * the same name, while links, pipes and oversized files are made with system calls.
 */
#include "platform/installation/identifier_map.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "support/expect.h"

namespace velmor::installation {
namespace {

class IdentifierMapTest : public testing::Test {
 protected:
  // A failed write is noted but does not end the helper, as gtest's fatal assertions work only in
  // functions that return void. The result is handed back unopened, for tests that expect a
  // failure.
  Result<IdentifierMap> ReadContent(std::string_view content) {
    const std::string path = folder_.Path("idmap.json");
    EXPECT_OK(WriteFile(path, content));
    return IdentifierMap::Read(path);
  }

  TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
};

TEST_F(IdentifierMapTest, NamesAreTextsAfterAnyByteOrderMark) {
  // A hex escape takes in all hex digits after it; the mark can share a literal with the JSON only
  // because "{" is not one.
  const IdentifierMap map = MUST(ReadContent(
      "\xEF\xBB\xBF{\"AreaId\": {\"a1\": \"Kitchen\", \"a2\": 12, \"a3\": true}, \"Other\": {}}"));
  EXPECT_EQ(map.Find("AreaId", "a1"), "Kitchen");
  EXPECT_EQ(map.Find("AreaId", "a2"), "12");
  EXPECT_EQ(map.Find("AreaId", "a3"), "true");
  // An unknown identifier in a known category and an unknown category look the same to the caller.
  EXPECT_EQ(map.Find("AreaId", "a4"), std::nullopt);
  EXPECT_EQ(map.Find("LayerId", "a1"), std::nullopt);
  EXPECT_EQ(MUST(ReadContent("null")).Find("AreaId", "a1"), std::nullopt);
}

TEST_F(IdentifierMapTest, OtherShapesAndMissingFilesFail) {
  // In turn: a list as the whole, a list as a category, a text as a category, and JSON that ends
  // too soon.
  for (const std::string_view content : {"[]", R"({"AreaId": []})", R"({"AreaId": "x"})", "{"}) {
    EXPECT_FALSE(ReadContent(content)) << content;
  }
  EXPECT_FALSE(IdentifierMap::Read(folder_.Path("absent.json")));
}

TEST_F(IdentifierMapTest, TheSecondReaderTakesYamlAndAnEmptyFileToo) {
  // The first byte after the mark picks the format: "A" leads to YAML, "{" to JSON. An empty file
  // and a lone line break have neither bracket, so they go to YAML and give an empty map.
  const struct {
    std::string_view content;
    std::optional<std::string> kitchen;
  } cases[] = {{"AreaId:\n  a1: Kitchen\n", "Kitchen"},
               {"\xEF\xBB\xBF{\"AreaId\": {\"a1\": \"Kitchen\"}}", "Kitchen"},
               {"", std::nullopt},
               {"\n", std::nullopt}};
  const std::string path = folder_.Path("idmap.json");
  for (const auto& [content, kitchen] : cases) {
    ASSERT_OK(WriteFile(path, content));
    EXPECT_EQ(MUST(IdentifierMap::ReadJsonOrYaml(path)).Find("AreaId", "a1"), kitchen) << content;
  }
  // The first two are sound YAML of the wrong shape; "{" is taken as JSON and is incomplete.
  for (const std::string_view content : {"- AreaId", "AreaId: x", "{"}) {
    ASSERT_OK(WriteFile(path, content));
    EXPECT_FALSE(IdentifierMap::ReadJsonOrYaml(path)) << content;
  }
  EXPECT_FALSE(IdentifierMap::Read(path));
}

TEST_F(IdentifierMapTest, AFileBeyondTheBoundFailsUnread) {
  // Sparse, so that it costs the disk nothing: the reader must refuse it by its size.
  const std::string path = folder_.Path("idmap.json");
  EXPECT_OK(WriteFile(path, "{}"));
  // Grows the two bytes to 8,388,609, one more than the bound allows.
  ASSERT_EQ(truncate(path.c_str(), IdentifierMap::kMaxFileSize + 1), 0);
  const Result<IdentifierMap> read = IdentifierMap::Read(path);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(kErrTooLarge)) << read.error().Text();
}

// The map lies in the action manager's folder, which its actions write too: a link planted at its
// name must not lead a reader elsewhere, nor a pipe hold it (the programs read the map as they
// start).
TEST_F(IdentifierMapTest, NeitherALinkNorAPipeAtItsNameIsRead) {
  const std::string outside = folder_.Path("outside.json");
  EXPECT_OK(WriteFile(outside, R"({"AreaId": {"a1": "Kitchen"}})"));
  // Separate folders let the link and the pipe both bear the real file name.
  const std::string linked = folder_.Path("linked/idmap.json");
  EXPECT_OK(MakeFolders(FolderName(linked)));
  // The target is a valid map, so a reader that followed the link would succeed and fail the test.
  ASSERT_EQ(symlink(outside.c_str(), linked.c_str()), 0);
  const std::string piped = folder_.Path("piped/idmap.json");
  EXPECT_OK(MakeFolders(FolderName(piped)));
  // Nothing opens the pipe for writing, so a plain blocking open would hang here.
  ASSERT_EQ(mkfifo(piped.c_str(), 0600), 0);

  for (const std::string& path : {linked, piped}) {
    EXPECT_FALSE(IdentifierMap::Read(path)) << path;
  }
}

}  // namespace
}  // namespace velmor::installation
