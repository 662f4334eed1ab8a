/*
 * Cuts a text into views, each pass taking one line and the break after it, so that a text that is
 * not empty always gets shorter.
 */
#include "base/lines.h"

#include "base/text.h"

namespace velmor {
namespace {

LineBreak ConsumeBreak(std::string_view& text) {
  // The pair must be tried first, or CR LF would count as two breaks with an empty line between.
  if (ConsumePrefix(text, "\r\n")) return LineBreak::kBoth;
  if (ConsumePrefix(text, "\r")) return LineBreak::kCarriageReturn;
  if (ConsumePrefix(text, "\n")) return LineBreak::kLineFeed;
  return LineBreak::kNone;
}

}  // namespace

Lines SplitLines(std::string_view text) {
  Lines result;
  while (!text.empty()) {
    result.lines.push_back(ConsumeWhile(text, [](char c) { return c != '\r' && c != '\n'; }));

    const LineBreak line_break = ConsumeBreak(text);
    if (result.lines.size() == 1) result.first_break = line_break;
    // Overwritten at each pass, so the last line decides.
    result.ends_with_break = line_break != LineBreak::kNone;
  }
  return result;
}

}  // namespace velmor
