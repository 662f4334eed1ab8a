#include "net/path_segment.h"

#include <gtest/gtest.h>

#include "support/expect.h"

namespace velmor::net {
namespace {

TEST(PathSegmentTest, FindsDotSegmentsAndWholeSegmentPrefixes) {
  for (const std::string_view path : {"/a/../b", "/..", "..", "/a/.", "./a", "/a/./b/"}) {
    EXPECT_TRUE(HasDotSegment(path)) << path;
  }
  for (const std::string_view path : {"", "/", "/a/b", "/a..b/.c", "/...", "//a/"}) {
    EXPECT_FALSE(HasDotSegment(path)) << path;
  }

  const struct {
    std::string_view path;
    bool starts;
  } cases[] = {{"/webhook/urls", true}, {"/webhook/urls/x", true}, {"/webhook/urlsX", false},
               {"/webhook/url", false}, {"/webhook", false},       {"/webhook/urls/", true}};
  for (const auto& [path, starts] : cases) {
    EXPECT_EQ(StartsWithSegments(path, "/webhook/urls"), starts) << path;
  }
  EXPECT_TRUE(StartsWithSegments("/a/b", "/a/"));
}

TEST(PathSegmentTest, AnIdentifierIsOneSegmentThatNamesOnlyItself) {
  EXPECT_EQ(MUST(EscapeIdentifier("a/b c")), "a%2Fb%20c");
  EXPECT_EQ(MUST(EscapeIdentifier("...")), "...");
  for (const std::string_view identifier : {"", ".", ".."}) {
    EXPECT_EQ(ErrorText(EscapeIdentifier(identifier)),
              fmt::format("invalid identifier \"{}\"", identifier));
  }
}

}  // namespace
}  // namespace velmor::net
