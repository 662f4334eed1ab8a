#include "base/glob.h"

#include <gmock/gmock.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor {
namespace {

using testing::ElementsAre;

TEST(GlobTest, MatchesNames) {
  const struct {
    std::string_view pattern, name;
    std::optional<bool> expected;
  } cases[] = {
      {"*.csv", ".hidden.csv", true}, {"a*b*c", "abbxbc", true},   {"a*", "a/b", false},
      {"*/?", "a/あ", true},          {"*??", "あ", false},        {"[^a-c]", "d", true},
      {"[あ-お]x", "うx", true},      {"a\\*", "ab", false},       {"[\\]]", "]", true},
      {"x[", "a", std::nullopt},      {"[a-]", "a", std::nullopt}, {"a\\", "a", std::nullopt},
  };
  for (const auto& [pattern, name, expected] : cases) {
    EXPECT_EQ(ToOptional(MatchGlob(pattern, name)), expected) << pattern;
  }
}

TEST(GlobTest, WalksAUsersListOfFiles) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolder(folder.Path("d")));
  for (const char* name : {"d/2.csv", "d/1.csv", "d/x.txt", "a:b"}) {
    ASSERT_OK(WriteFile(folder.Path(name), ""));
  }

  std::vector<std::string> seen;
  const auto walk = [&](std::string_view list, MissingFile missing) {
    return WalkFileList(
        list, missing, [&](std::string_view piece) { return folder.Path(piece); },
        [&](const std::string& path) {
          seen.push_back(path.substr(folder.Path().size() + 1));
          return Status();
        });
  };

  ASSERT_OK(walk(R"("a:b";*/*.csv:gone;d)", MissingFile::kSkip));
  EXPECT_THAT(seen, ElementsAre("a:b", "d/1.csv", "d/2.csv", "d"));
  EXPECT_EQ(ErrorText(walk("*.none;d", MissingFile::kFail)),
            "file does not exist: \"" + folder.Path("d") + "\"");
  EXPECT_TRUE(walk("gone/[", MissingFile::kSkip).Is(kErrBadPattern));
}

// A walk that matches nothing visits nothing, so only the check can end it early.
TEST(GlobTest, AWalkEndsWhenItsCheckFails) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  for (const char* name : {"a", "b", "c"}) ASSERT_OK(MakeFolder(folder.Path(name)));

  int checks = 0;
  const auto check = [&]() -> Status {
    if (++checks == 3) return Error("enough");
    return {};
  };
  EXPECT_EQ(ErrorText(Glob(folder.Path("*/none*"), check)), "enough");
  checks = 0;
  EXPECT_EQ(ErrorText(WalkFileList(
                "x*;y*;z*", MissingFile::kSkip,
                [&](std::string_view piece) { return folder.Path(piece); },
                [](const std::string&) { return Status(); }, check)),
            "enough");
  EXPECT_EQ(checks, 3);
}

}  // namespace
}  // namespace velmor
