#include "base/graphemes.h"

#include "base/file.h"
#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "support/expect.h"

namespace velmor {
namespace {

// Each line lists code points, with "÷" where a cluster ends and "×" where it goes on.
TEST(GraphemesTest, AgreesWithTheConformanceFileOfUnicode) {
  const std::string file = MUST(ReadFile("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt"));
  int checked = 0;

  for (const std::string& line : Split(file, "\n")) {
    std::vector<std::string> expected;
    for (const std::string& word : SplitWords(Cut(line, "#").before)) {
      if (word == "÷") {
        expected.emplace_back();
      } else if (word != "×") {
        utf8::Append(expected.back(), MUST(ParseInt<uint32_t>(word, 16)));
      }
    }
    if (expected.empty()) continue;
    expected.pop_back();

    const std::string text = Join(expected, "");
    std::vector<std::string> clusters;
    for (std::string_view rest = text; !rest.empty(); rest.remove_prefix(clusters.back().size())) {
      clusters.emplace_back(utf8::FirstGrapheme(rest));
    }
    EXPECT_EQ(clusters, expected) << line;
    ++checked;
  }
  EXPECT_GT(checked, 600);
}

}  // namespace
}  // namespace velmor
