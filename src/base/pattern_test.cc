/*
 * Checks Pattern through its public interface: groups, replacing and splitting around empty
 * matches, early stops, and the two kinds of refusal. One kind falls on expressions too large to
 * compile, the other on texts too long for a pattern's program.
 */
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
  // Group 2 matched the empty text after "=", while group 3, the optional "!", was passed over;
  // both read as "".
  EXPECT_TRUE(match->TookPart(2));
  EXPECT_FALSE(match->TookPart(3));
  EXPECT_FALSE(pattern.MatchesWhole("1 ab="));
  EXPECT_EQ(pattern.GroupNames(), (Texts{"", "key", "", ""}));
  EXPECT_FALSE(Pattern::Compile("(a"));
  EXPECT_TRUE(MUST(Pattern::Compile(Pattern::Escape("a.[b"))).MatchesWhole("a.[b"));
}

TEST(PatternTest, ReplacesAndSplitsAroundEmptyMatches) {
  // After the groups, "$$" gives "$", "$9" names no group and gives nothing, and the last "$"
  // stands for itself.
  EXPECT_EQ(Pattern("(?P<k>\\w)=(\\w)").ReplaceAll("a=b c=d", "${2}_$k$$$9$"), "b_a$$ d_c$$");
  // The empty match right after "aa" is dropped, or a second "-" would stand before "本".
  EXPECT_EQ(Pattern("a*").ReplaceAll("日aa本", "-"), "-日-本-");
  // The second "a" does not become a new start of the text once the first is taken.
  EXPECT_EQ(Pattern("^a").ReplaceAll("aaa", ""), "aa");
  EXPECT_EQ(Pattern(",").Split(",a,b,"), (Texts{"", "a", "b", ""}));
  EXPECT_EQ(Pattern(",").Split("a,b,c", 2), (Texts{"a", "b,c"}));
  EXPECT_EQ(Pattern("").Split("日本"), (Texts{"日", "本"}));
}

TEST(PatternTest, VisitsTheMatchesOfFindAllUntilToldToStop) {
  const Pattern pattern("a*");
  Texts visited;
  pattern.ForEachMatch("baab日", Pattern::kAll, [&visited](const PatternMatch& match) {
    visited.emplace_back(match[0]);
    return visited.size() < 3;
  });
  EXPECT_EQ(visited, (Texts{"", "aa", ""}));
  EXPECT_EQ(pattern.FindAll("baab日").size(), 4);
  EXPECT_EQ(pattern.FindAll("baab日", 2).size(), 2);
}

TEST(PatternTest, RefusesExpressionsThatWouldCostTooMuch) {
  const auto repeated = [](std::string_view piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
  };
  // The last two rows exceed the 4096 bytes of text, with 7000 and 5000; the 200 repetitions take
  // only 2600 and are refused for their program.
  const struct {
    std::string expression;
    bool too_large;
  } cases[] = {
      {"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", false},
      {"(?i)[\\p{L}]+ (error|warn)", false},
      {"[a-z]{1,1000}", false},
      {repeated("[a-z]{1,1000}", 2), false},
      {repeated("[a-z]{1,1000}", 3), true},
      {repeated("[a-z]{1,1000}", 200), true},
      {"(?i)[a-z]{1,1000}", true},
      {repeated("a{1000}", 1000), true},
      {repeated("x", 5000), true},
  };
  for (const auto& [expression, too_large] : cases) {
    const Result<Pattern> pattern = Pattern::Compile(expression);
    EXPECT_EQ(!pattern && pattern.error().Is(kErrPatternTooLarge), too_large)
        << expression.substr(0, 40);
    // An expression refused for some other reason would pass the check above as not too large.
    if (!too_large) {
      EXPECT_TRUE(pattern) << expression.substr(0, 40);
    }
  }
  const Result<Pattern> unbalanced = Pattern::Compile("(a");
  ASSERT_FALSE(unbalanced);
  EXPECT_FALSE(unbalanced.error().Is(kErrPatternTooLarge));
}

TEST(PatternTest, BoundsTheTextOfOneSearchByTheProgramsSize) {
  const Pattern plain = MUST(Pattern::Compile("a.c"));
  const Pattern costly = MUST(Pattern::Compile("[a-z].{0,100}[a-z].{0,100}#"));
  EXPECT_GT(plain.LongestSearchedText(), size_t{13'000'000});
  EXPECT_LT(costly.LongestSearchedText(), size_t{200'000});

  // Exactly as long as the bound allows, so one more byte is refused.
  const std::string text(costly.LongestSearchedText(), 'x');
  EXPECT_TRUE(costly.CheckSearchable(text));
  EXPECT_TRUE(plain.CheckSearchable(text + "x"));
  const Status refused = costly.CheckSearchable(text + "x");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(kErrTextTooLongForPattern));
  EXPECT_TRUE(costly.MatchesWithinBudget("ab#"));
  // The text ends in a match, so only its length can make this false.
  EXPECT_FALSE(costly.MatchesWithinBudget(text + "ab#"));
  EXPECT_TRUE(plain.MatchesWithinBudget(text + "abc"));
}

}  // namespace
}  // namespace velmor
