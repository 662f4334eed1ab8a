/*
 * Checks on literal paths how the functions of base/path.h clean, take apart, join, relate and
 * confine paths. Each table row or line gives one input with its exact result.
 */
#include "base/path.h"

#include "support/expect.h"

namespace velmor {
namespace {

TEST(PathTest, TakesPathsApart) {
  const struct {
    std::string_view path, clean, folder, base, extension, stem;
  } cases[] = {
      {"", ".", ".", ".", "", ""},
      {"//", "/", "/", "/", "", "/"},
      {"/a/b/c.tar.gz", "/a/b/c.tar.gz", "/a/b", "c.tar.gz", ".gz", "c.tar"},
      {"/a.d//./b/", "/a.d/b", "/a.d/b", "b", "", "b"},
      {"/../a/.profile", "/a/.profile", "/a", ".profile", ".profile", ""},
      {"a/../../../b", "../../b", "../..", "b", "", "b"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.path);
    EXPECT_EQ(CleanPath(test.path), test.clean);
    EXPECT_EQ(FolderName(test.path), test.folder);
    EXPECT_EQ(BaseName(test.path), test.base);
    EXPECT_EQ(Extension(test.path), test.extension);
    EXPECT_EQ(BaseTrimExtension(test.path), test.stem);
  }
  // Empty parts are skipped, not turned into slashes, so the result stays relative; joining
  // nothing gives "", where cleaning "" gives ".".
  EXPECT_EQ(JoinPath("", "a", "", "/b/"), "a/b");
  EXPECT_EQ(JoinPath("", ""), "");
}

TEST(PathTest, RelatesPaths) {
  EXPECT_EQ(MUST(RelativePath("/a/b", "/a/c/d")), "../c/d");
  EXPECT_EQ(MUST(RelativePath("a/", "./a")), ".");
  EXPECT_FALSE(RelativePath("/a", "b"));
  // The way from ".." down to "b" would need the name of the working folder, which neither text
  // holds.
  EXPECT_FALSE(RelativePath("..", "b"));

  EXPECT_TRUE(IsWithin("/data", "/data/..x"));
  EXPECT_FALSE(IsWithin("/data", "/database"));
}

TEST(PathTest, OnlyConfinementKeepsANameBelowItsRoot) {
  EXPECT_EQ(CanonicalPath("/data", "../../etc/x"), "/etc/x");
  EXPECT_EQ(CanonicalPath("/data", "/tmp/../y"), "/y");
  EXPECT_EQ(ConfinePath("/data", "../../etc/x"), "/data/etc/x");
  // An empty root confines nothing, so the leading ".." stays.
  EXPECT_EQ(ConfinePath("", "../x"), "../x");

  // Going down one and up one stays inside; "a/../../b" below goes up once more and is refused.
  EXPECT_EQ(MUST(ConfinePathStrictly("/data", "/a/../b")), "/data/b");
  for (const std::string_view name : {"..", "a/../../b", "/../b"}) {
    EXPECT_TRUE(ConfinePathStrictly("/data", name).Is(kErrOutsideFolder)) << name;
  }
}

}  // namespace
}  // namespace velmor
