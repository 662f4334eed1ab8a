/*
 * Checks the parsing of output keys, and the conversion of column letters to numbers and back, by
 * tables of cases that must succeed and texts that must fail.
 */
#include "automation/tabular/columns.h"

#include "support/expect.h"

namespace velmor::action {
namespace {

TEST(ColumnsTest, ParsesOutputKeys) {
  const struct {
    std::string_view line;
    std::vector<std::string> expected;
  } cases[] = {
      {" \u3000", {}},
      {R"(a,"b,c" ,d)", {"a", "b,c", "d"}},
      {"a, ", {"a"}},
      {R"("a",)", {"a"}},
      {R"( in side , 5" , " ""x"" ")", {"in side", "5\"", " \"x\" "}},
      {R"("a" b,c",d)", {"a\" b,c", "d"}},
      {R"("a" ",b")", {"a\" \",b"}},
      {R"("open)", {"open"}},
  };
  for (const auto& [line, expected] : cases) {
    EXPECT_EQ(MUST(ParseCsvOutputKeys(line)), expected) << line;
  }
  // One last comma is ignored, but in "a,," the second one is still there after the key "a" is
  // taken, and ends a key of no characters.
  for (const std::string_view line : {"a,,b", " ,a", R"(a,"")", "a,,", R"("a", ,)"}) {
    EXPECT_EQ(ErrorText(ParseCsvOutputKeys(line)), "empty key") << line;
  }
}

TEST(ColumnsTest, ConvertsLettersAndNumbers) {
  const std::pair<std::string_view, int64_t> cases[] = {{"A", 1},   {"Z", 26},   {"AA", 27},
                                                        {"BA", 53}, {"ZZ", 702}, {"AAA", 703}};
  for (const auto& [name, number] : cases) {
    EXPECT_EQ(MUST(ColumnNameToNumber(name)), number);
    EXPECT_EQ(ColumnNumberToName(number), name);
  }
  EXPECT_EQ(MUST(ColumnNameToNumber("az")), 52);
  EXPECT_EQ(ColumnNumberToName(-1), "");
  // Thirteen letters Z still fit in 64 bits; at the fourteenth, the check ahead of the
  // multiplication refuses the name before it can overflow.
  for (const std::string_view name : {"", "A1", "ZZZZZZZZZZZZZZ"}) {
    EXPECT_FALSE(ColumnNameToNumber(name)) << name;
  }
}

}  // namespace
}  // namespace velmor::action
