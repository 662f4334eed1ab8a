#include "base/folder_replacement.h"

#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace velmor
