/*
 * Checks which topics a pattern matches and which patterns are refused. Describe turns a match
 * into one line of text, so a table row can state variables and submatches together.
 */
#include "platform/bus/topic.h"

#include "base/text.h"
#include "support/expect.h"

namespace velmor::bus {
namespace {

// "name=value(submatch,...) ...", or "no".
std::string Describe(const std::optional<TopicVariables>& variables) {
  // A match without variables gives an empty text and so stays distinct from "no".
  if (!variables) return "no";
  std::vector<std::string> described;
  // The map sorts by name, so expected texts list the variables in that order and not in the
  // pattern's.
  for (const auto& [name, variable] : *variables) {
    described.push_back(name + "=" + variable.value);
    if (!variable.submatches.empty()) {
      described.back() += "(" + Join(variable.submatches, ",") + ")";
    }
  }
  return Join(described, " ");
}

// Only one leading slash is dropped, so //a/b fails against /a/b. The part x12y passes [0-9]+
// because the expression is searched for; the value stays x12y and the submatch is 12. For
// (a)|(b{2}) on bb the submatches are the whole match, an empty text for the unused first group,
// and bb.
TEST(TopicTest, Matches) {
  const struct {
    std::string_view pattern, topic, expected;
  } cases[] = {
      {"/a/b", "a/b", ""},
      {"a/b", "/a/b", ""},
      {"/a/b", "a/b/", "no"},
      {"/a/b", "//a/b", "no"},
      {"/a/{x}", "/a/b", "x=b"},
      {"/a/{x}", "/c/b", "no"},
      {"/a/{x}", "/a/b/", "no"},
      {"/a/{x}", "/a/b/c", "no"},
      {"/a/{x}/", "/a/b/", "x=b"},
      {"/a/{x}/", "/a/b", "no"},
      {"/a/{r:*}", "/a", "no"},
      {"/a/{r:*}", "/a/", "r="},
      {"/a/{r:*}", "/a/b//c", "r=b//c"},
      {"{r:*}", "/", "r="},
      {"{r:*}", "", "no"},
      {"/dev/{id:[0-9]+}/{rest:*}", "dev/12/a/b/", "id=12(12) rest=a/b/"},
      {"/dev/{id:[0-9]+}/{rest:*}", "/dev/x12y/a", "id=x12y(12) rest=a"},
      {"/dev/{id:[0-9]+}/{rest:*}", "/dev/x/a", "no"},
      {"/{v:(a)|(b{2})}", "/bb", "v=bb(bb,,bb)"},
      {"/x/{}/y", "/x//y", ""},
      {"/x/{}/y", "/x/a/y", "no"},
  };
  for (const auto& [pattern, topic, expected] : cases) {
    EXPECT_EQ(Describe(MUST(TopicPattern::Parse(pattern)).Match(topic)), expected)
        << pattern << " on " << topic;
  }
}

// A wildcard must end the text itself: even the trailing slash of {r:*}/ is refused.
TEST(TopicTest, RefusesMalformedPatterns) {
  const struct {
    std::string_view pattern, error;
  } cases[] = {
      {"", ""},
      {"/", ""},
      {"a//b", "double slash"},
      {"{id", "invalid {} parenties"},
      {"{", "invalid {} parenties"},
      {"{:x}", "no id: \":x\""},
      {"{r:*}/x", "wild should be end"},
      {"{r:*}/", "wild should be end"},
  };
  for (const auto& [pattern, error] : cases) {
    const Result<TopicPattern> parsed = TopicPattern::Parse(pattern);
    ASSERT_FALSE(parsed) << pattern;
    EXPECT_EQ(ErrorText(parsed), error) << pattern;
  }
  EXPECT_TRUE(ErrorText(TopicPattern::Parse("{x:(}")).starts_with("error parsing regexp"));
}

}  // namespace
}  // namespace velmor::bus
