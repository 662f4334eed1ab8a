#include "base/folder_replacement.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "base/path.h"
#include "support/expect.h"

namespace velmor {
namespace {

TEST(FolderReplacementTest, ChangesTheFolderBehindALinkOnlyWhenCommitted) {
  const TemporaryFolder root = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolder(root.Path("real"), 0710));
  ASSERT_OK(WriteFile(root.Path("real/old"), ""));
  ASSERT_EQ(::symlink("real", root.Path("link").c_str()), 0);

  for (const bool commit : {false, true}) {
    {
      FolderReplacement replacement = MUST(FolderReplacement::Begin(root.Path("link")));
      ASSERT_OK(WriteFile(JoinPath(replacement.Path(), "new"), ""));
      EXPECT_OK(commit ? replacement.Commit() : Status());
    }
    const std::vector expected{root.Path("link"), root.Path(commit ? "real/new" : "real/old")};
    EXPECT_EQ(ListFilesBelow(root.Path()), expected);
    EXPECT_EQ(MUST(Stat(root.Path("link"))).mode, 0710U);
  }
}

TEST(FolderReplacementTest, WhatAProcessThatEndedMidwayLeftIsRemovedAndNothingElse) {
  const TemporaryFolder root = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolder(root.Path("actions")));
  for (const std::string_view name : {".actions-x", ".actions-", ".other-1", "actions-1"}) {
    ASSERT_OK(MakeFolder(root.Path(name)));
  }
  // A process that is killed runs no destructor.
  EXPECT_EXIT(
      {
        FolderReplacement replacement = MUST(FolderReplacement::Begin(root.Path("actions")));
        MUST(WriteFile(JoinPath(replacement.Path(), "new"), ""));
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  ASSERT_EQ(MUST(ListFolder(root.Path())).size(), 6U);

  ASSERT_OK(FolderReplacement::RemoveLeftovers(root.Path("actions")));

  std::vector<std::string> names;
  for (const FolderEntry& entry : MUST(ListFolder(root.Path()))) names.push_back(entry.name);
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{".actions-", ".actions-x", ".other-1", "actions",
                                             "actions-1"}));
}

}  // namespace
}  // namespace velmor
