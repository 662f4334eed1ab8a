#include "platform/installation/apps.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include "base/file.h"
#include "support/expect.h"

namespace velmor::installation {
namespace {

TEST(AppsTest, WalksNestedFoldersAndLetsTheCallerSkipBrokenLinks) {
  const TemporaryFolder root = MUST(TemporaryFolder::Create());
  ASSERT_OK(MakeFolders(root.Path("x.app/y.app/plain/unseen.app")));
  ASSERT_OK(WriteFile(root.Path("x.app/z.app"), ""));
  ASSERT_EQ(::symlink("nowhere", root.Path("broken.app").c_str()), 0);

  std::vector<std::string> ids;
  const auto collect = [&](const std::string& /*path*/, const std::string& id) {
    ids.push_back(id);
    return Status();
  };
  EXPECT_TRUE(WalkApps(root.Path(), collect).Is(kErrNotFound));
  EXPECT_OK(WalkApps(root.Path("absent"), collect));
  EXPECT_OK(WalkApps(root.Path(), collect, [](const Error&) { return Status(); }));
  EXPECT_THAT(ids, testing::ElementsAre("x", "x/y"));
  EXPECT_EQ(LocalId(ids.back()), "y");
}

}  // namespace
}  // namespace velmor::installation
