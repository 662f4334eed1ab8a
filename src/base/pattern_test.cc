#include "base/pattern.h"

#include "support/expect.h"

namespace velmor {
namespace {

using Texts = std::vector<std::string>;

TEST(PatternTest, FindsGroups) {
  const Pattern pattern("(?P<key>[a-z]+)=(\\d*)(!)?");
  const auto match = pattern.Find("1 ab=");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->begin, 2);
  EXPECT_EQ((*match)[1], "ab");
  EXPECT_TRUE(match->TookPart(2));
  EXPECT_FALSE(match->TookPart(3));
  EXPECT_FALSE(pattern.MatchesWhole("1 ab="));
  EXPECT_EQ(pattern.GroupNames(), (Texts{"", "key", "", ""}));
  EXPECT_FALSE(Pattern::Compile("(a"));
  EXPECT_TRUE(MUST(Pattern::Compile(Pattern::Escape("a.[b"))).MatchesWhole("a.[b"));
}

TEST(PatternTest, ReplacesAndSplitsAroundEmptyMatches) {
  EXPECT_EQ(Pattern("(?P<k>\\w)=(\\w)").ReplaceAll("a=b c=d", "${2}_$k$$$9$"), "b_a$$ d_c$$");
  EXPECT_EQ(Pattern("a*").ReplaceAll("日aa本", "-"), "-日-本-");
  EXPECT_EQ(Pattern("^a").ReplaceAll("aaa", ""), "aa");
  EXPECT_EQ(Pattern(",").Split(",a,b,"), (Texts{"", "a", "b", ""}));
  EXPECT_EQ(Pattern(",").Split("a,b,c", 2), (Texts{"a", "b,c"}));
  EXPECT_EQ(Pattern("").Split("日本"), (Texts{"日", "本"}));
}

}  // namespace
}  // namespace velmor
