#include "automation/engine/debug_print.h"

#include <gmock/gmock.h>

#include "support/expect.h"
#include "value/json.h"

namespace velmor::action {
namespace {

TEST(DebugPrintTest, ShowsEachLeafWithItsTypeButNoCredentialOfARequest) {
  const Value request = MUST(json::Parse(
      R"({"Header": {"Authorization": ["Basic dXNlcjpwYXNz"], "cookie": ["s=1"], "X-A": ["1"]},)"
      R"( "Body": [1.5, true]})"));
  EXPECT_THAT(PrintLines(request),
              testing::ElementsAre("{", "  Body: [", "    1.5(float64)", "    true(bool)", "  ]",
                                   "  Header: {", "    Authorization: (hidden value)", "    X-A: [",
                                   "      \"1\"(string)", "    ]", "    cookie: (hidden value)",
                                   "  }", "}"));
}

// Each level of a nested value indents every line within it, so a chain of lists costs the square
// of its depth to print: two kilobytes of a thousand levels printed nearly two megabytes.
TEST(DebugPrintTest, PrintsADeepValueInASizeThatGrowsWithItsLength) {
  const Value deep = MUST(json::Parse(std::string(1000, '[') + "1" + std::string(1000, ']')));
  const std::vector<std::string> lines = PrintLines(deep);
  size_t printed = 0;
  for (const std::string& line : lines) printed += line.size();
  EXPECT_LT(printed, 20U << 10);
  EXPECT_THAT(lines, testing::Contains(testing::EndsWith("...")));
  EXPECT_EQ(lines.front(), "[");
  EXPECT_EQ(lines.back(), "]");
}

}  // namespace
}  // namespace velmor::action
