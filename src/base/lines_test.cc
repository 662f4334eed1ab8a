/*
 * Compares the lines, the first break and the final break of short texts with what SplitLines()
 * should give.
 */
#include "base/lines.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(LinesTest, SplitsAtEveryKindOfBreak) {
  // LF CR is not a pair: "a\n\rb" has two breaks and an empty line between them. A lone "\r" ends
  // one empty line.
  const std::pair<std::string_view, Lines> cases[] = {
      {"", {{}, LineBreak::kNone, true}},
      {"a", {{"a"}, LineBreak::kNone, false}},
      {"a\r\nb\n", {{"a", "b"}, LineBreak::kBoth, true}},
      {"a\n\rb", {{"a", "", "b"}, LineBreak::kLineFeed, false}},
      {"\r", {{""}, LineBreak::kCarriageReturn, true}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const Lines split = SplitLines(text);
    EXPECT_EQ(split.lines, expected.lines);
    EXPECT_EQ(split.first_break, expected.first_break);
    EXPECT_EQ(split.ends_with_break, expected.ends_with_break);
  }
}

}  // namespace
}  // namespace velmor
