// Texts as lines, whichever line ends they use.

#pragma once

#include <string_view>
#include <vector>

namespace velmor {

enum class LineBreak { kNone = 0, kLineFeed = 10, kCarriageReturn = 13, kBoth = 14 };

struct Lines {
  std::vector<std::string_view> lines;  // Without their breaks; they point into the text.
  LineBreak first_break = LineBreak::kNone;
  bool ends_with_break = true;  // Also for an empty text.
};

// A line ends at CR, at LF or at CR LF. An empty text has no lines, and a final break adds none.
Lines SplitLines(std::string_view text);

}  // namespace velmor
