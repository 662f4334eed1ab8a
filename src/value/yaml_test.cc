/*
 * Pins by example what plain scalars resolve to, how merges and refusals work, how JSON is told
 * from YAML, and which texts and keys must survive a round trip.
 */
#include "value/yaml.h"

#include <gmock/gmock.h>

#include <cmath>

#include "base/text.h"
#include "support/expect.h"

namespace velmor::yaml {
namespace {

using testing::HasSubstr;

TEST(YamlTest, ResolvesOnlyPlainScalars) {
  EXPECT_EQ(MUST(Parse("[1, -0x10, 1_000, 1.5e3, -.inf, 18446744073709551615, True, ~]")),
            Value(List{1, -16, 1000, 1500.0, -HUGE_VAL, UINT64_MAX, true, nullptr}));
  EXPECT_EQ(MUST(Parse("['1', \"null\", yes, inf, 1.2.3, 2024-01-02, !!str 2, !!float 2]")),
            Value(List{"1", "null", "yes", "inf", "1.2.3", "2024-01-02", "2", 2.0}));
  // Only the first document counts, and the keys 1 and true become texts.
  EXPECT_EQ(MUST(Parse("1: a\ntrue:\n---\nsecond")), Value(Object{{"1", "a"}, {"true", nullptr}}));
  EXPECT_EQ(MUST(Parse(R"("\_")")), Value("\u00A0"));
  EXPECT_EQ(MUST(Parse("")), Value());
}

TEST(YamlTest, OwnMembersWinOverMergedOnes) {
  const Value document =
      MUST(Parse("a: &a {x: 1, y: 1}\nb: &b {y: 2, z: 2}\nc: {x: 3, <<: [*a, *b]}"));
  EXPECT_EQ(document["c"], Value(Object{{"x", 3}, {"y", 1}, {"z", 2}}));
}

TEST(YamlTest, RefusesMalformedAndExplosiveDocuments) {
  EXPECT_EQ(ErrorText(Parse("a: 1\na: 2")), R"(yaml: line 2: mapping key "a" already defined)");
  // In turn: an unclosed list, an unknown alias, an anchor inside itself, a merged scalar, a list
  // as key, and a tag its text does not fit.
  for (const char* text : {"a: [1", "a: *unknown", "&a [*a]", "<<: 1", "[1]: 2", "!!int x"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
  EXPECT_FALSE(Parse(Repeat("[", 10'000)));

  // Each level doubles the one before: a0 counts 2 values, a1 5, a2 11. Aliases add up to 786,392
  // through level 17, and the first alias of level 18 passes the million.
  std::string bomb = "a0: &a0 [x]\n";
  for (int level = 1; level < 40; ++level) {
    bomb += fmt::format("a{0}: &a{0} [*a{1}, *a{1}]\n", level, level - 1);
  }
  EXPECT_THAT(ErrorText(Parse(bomb)), HasSubstr("excessive aliasing"));
}

TEST(YamlTest, AFileIsJsonByItsFirstByteAndElseYaml) {
  const Value action(Object{{"Components", List{Object{{"Kind", "Debug"}}}}});
  for (std::string_view text :
       {R"({"Components": [{"Kind": "Debug"}]})",
        "\xEF\xBB\xBF{\"Components\": [{\"Kind\": \"Debug\"}]}", "Components:\n  - Kind: Debug\n",
        "# made by hand\nComponents: [{Kind: Debug}]"}) {
    EXPECT_EQ(MUST(ParseJsonOrYaml(text)), action) << text;
  }
  // Valid YAML, but its first byte sends it to the JSON reader.
  EXPECT_THAT(ErrorText(ParseJsonOrYaml("{Components: []}")),
              testing::StartsWith("unmarshal json: "));
  EXPECT_THAT(ErrorText(ParseJsonOrYaml("a: [")), testing::StartsWith("unmarshal yaml: "));
}

TEST(YamlTest, WhatIsWrittenReadsBack) {
  // The keys of 300 control characters and of 1100 letters are both long enough for the "? " form,
  // and the key "<<" must come back as a member instead of merging.
  const Value value =
      Object{{"texts",
              List{"", "1.0", "true", "null", "a: b", "two\nlines\n", "#x", "\r", "日本", " pad"}},
             {"200", List{1, -2.5, HUGE_VAL, false, nullptr, List(), Object(), Object{{"<<", 1}}}},
             {Repeat("\x01", 300), 1},
             {Repeat("k", 1100), Object{{"a", 2}}}};
  EXPECT_EQ(MUST(Parse(MUST(Encode(value)))), value);
  EXPECT_EQ(MUST(Encode(Object{{"b", List{"on"}}, {"a", 1}})), "a: 1\nb:\n  - \"on\"\n");
}

}  // namespace
}  // namespace velmor::yaml
