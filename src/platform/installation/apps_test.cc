/*
 * Builds folder trees with symbolic links in temporary folders and compares the identifiers that
 * WalkApps reports, in their order.
 */
#include "platform/installation/apps.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::installation {
namespace {

TEST(AppsTest, WalksNestedFoldersAndLetsTheCallerSkipBrokenLinks) {
  const TemporaryFolder root = MUST(TemporaryFolder::Create());
  // The folder "plain" lacks the ending, so the walk does not enter it and never meets unseen.app.
  // Below, z.app has the ending but is a file, which is passed over without an error.
  ASSERT_OK(MakeFolders(root.Path("x.app/y.app/plain/unseen.app")));
  ASSERT_OK(WriteFile(root.Path("x.app/z.app"), ""));
  ASSERT_EQ(::symlink("nowhere", root.Path("broken.app").c_str()), 0);

  std::vector<std::string> ids;
  const auto collect = [&](const std::string& /*path*/, const std::string& id) {
    ids.push_back(id);
    return Status();
  };
  // broken.app sorts before x.app, so this walk fails before its first visit and ids is still
  // empty for the walk that skips the link.
  EXPECT_TRUE(WalkApps(root.Path(), collect).Is(kErrNotFound));
  EXPECT_OK(WalkApps(root.Path("absent"), collect));
  EXPECT_OK(WalkApps(root.Path(), collect, [](const Error&) { return Status(); }));
  EXPECT_THAT(ids, testing::ElementsAre("x", "x/y"));
  EXPECT_EQ(LocalId(ids.back()), "y");
}

TEST(AppsTest, AFolderLinkedInsideItselfIsWalkedOnce) {
  const TemporaryFolder root = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolders(root.Path("x.app/y.app")));
  ASSERT_OK(MakeFolders(root.Path("shared")));
  // Two such links would make the walk endless: each level would hold both again.
  for (const char* name : {"a.app", "b.app", "x.app/up.app", "x.app/y.app/root.app"}) {
    // A relative target resolves from the folder that holds the link: a.app, b.app and up.app lead
    // to the root, while root.app leads to x.app.
    ASSERT_EQ(::symlink(name[0] == 'x' ? ".." : ".", root.Path(name).c_str()), 0) << name;
  }
  ASSERT_EQ(::symlink("shared", root.Path("s.app").c_str()), 0);

  std::vector<std::string> ids;
  EXPECT_OK(WalkApps(root.Path(), [&](const std::string& /*path*/, const std::string& id) {
    ids.push_back(id);
    return Status();
  }));
  // s.app is visited under the link's name, because its target is not one of the folders the walk
  // is inside.
  EXPECT_THAT(ids, testing::ElementsAre("s", "x", "x/y"));
}

}  // namespace
}  // namespace velmor::installation
