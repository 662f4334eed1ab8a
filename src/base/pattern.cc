/*
 * Wraps RE2 in an immutable Pattern whose copies share one compiled program. Compile takes outside
 * expressions and bounds them with a trial compilation, while the constructor takes the program's
 * own and throws. Matches with groups come from Search, which turns RE2's pieces into offsets and
 * views; ForEachMatch steps it through the text, FindAll collects from that, and replacing and
 * splitting build on FindAll. The budget for one search is applied by CheckSearchable and
 * MatchesWithinBudget alone: the other searches take a text of any length.
 */
#include "base/pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <stdexcept>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmor {
namespace {

// Enough memory for a program somewhat beyond kMaxProgramSize, so that a larger one is refused
// while it is being compiled, early, rather than after the whole cost is paid.
constexpr int64_t kTrialMemory = 80 * 1024;

// Errors go back to the caller as values, so RE2 is kept from logging them as well.
RE2::Options QuietOptions(int64_t memory = RE2::Options().max_mem()) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(memory);
  return options;
}

// Never null, so that an empty group can be told from one that took no part.
re2::StringPiece ToPiece(std::string_view text) {
  return {text.data() != nullptr ? text.data() : "", text.size()};
}

// Starts at `from` but hands RE2 the whole text, so that ^ and \b still see what comes before:
// "^a" finds nothing in "aaa" from 1. Offsets count from the start of the text, not from `from`.
std::optional<PatternMatch> Search(const RE2& expression, std::string_view text, size_t from,
                                   RE2::Anchor anchor) {
  const re2::StringPiece subject = ToPiece(text);
  // RE2 counts only the groups written in the expression; the extra place is for group 0, the
  // whole match, which gives the offsets below.
  const int count = expression.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> pieces(static_cast<size_t>(count));
  if (!expression.Match(subject, from, subject.size(), anchor, pieces.data(), count)) {
    return std::nullopt;
  }

  PatternMatch match;
  match.begin = static_cast<size_t>(pieces[0].data() - subject.data());
  match.end = match.begin + pieces[0].size();
  // A group that took no part keeps its null pointer here, which is what TookPart tests; a group
  // that matched nothing points into the text.
  for (const re2::StringPiece& piece : pieces) {
    match.groups.emplace_back(piece.data(), piece.size());
  }
  return match;
}

// Removes the "name" or "{name}" that follows a "$". Gives "" and removes nothing if there is none.
std::string_view ConsumeGroupName(std::string_view& replacement) {
  // Works on a copy, so that a "{k" without its closing brace leaves the replacement untouched and
  // Expand writes the "$" as it stands.
  std::string_view rest = replacement;
  const bool braced = ConsumePrefix(rest, "{");
  // Takes as many characters as it can: "$1x" asks for a group named "1x", and only "${1}x" puts
  // an x after group 1.
  const std::string_view name =
      ConsumeWhile(rest, [](char c) { return IsAsciiAlphanumeric(c) || c == '_'; });
  if (name.empty() || (braced && !ConsumePrefix(rest, "}"))) return {};
  replacement = rest;
  return name;
}

std::string_view GroupByName(const RE2& expression, const PatternMatch& match,
                             std::string_view name) {
  // A name that parses as a number is not looked up among the named groups. The bound is checked
  // here because PatternMatch's own indexing does not check it.
  if (const Result<size_t> number = ParseInt<size_t>(name)) {
    return *number < match.groups.size() ? match[*number] : "";
  }
  const auto& numbers = expression.NamedCapturingGroups();
  const auto found = numbers.find(std::string(name));
  return found != numbers.end() ? match[static_cast<size_t>(found->second)] : "";
}

std::string Expand(const RE2& expression, const PatternMatch& match, std::string_view replacement) {
  std::string expanded;
  while (true) {
    const Halves parts = Cut(replacement, "$");
    expanded += parts.before;
    if (!parts.found) return expanded;

    replacement = parts.after;
    // The name is empty both for "$$" and for a "$" that begins no name, and either way one "$" is
    // written. For "a=b" matched by "(?P<k>\w)=(\w)", "${2}_$k$$" becomes "b_a$".
    const std::string_view name =
        ConsumePrefix(replacement, "$") ? "" : ConsumeGroupName(replacement);
    expanded += name.empty() ? "$" : GroupByName(expression, match, name);
  }
}

}  // namespace

// An RE2 object cannot be copied, so the copies of a Pattern share this one through a pointer to
// const.
struct Pattern::Program {
  explicit Program(std::string_view text, int64_t memory = RE2::Options().max_mem())
      : expression(ToPiece(text), QuietOptions(memory)) {}

  RE2 expression;
};

Result<Pattern> Pattern::Compile(std::string_view expression) {
  if (expression.size() > kMaxExpressionSize) {
    return Errorf(kErrPatternTooLarge,
                  "error parsing regexp: expression too large: {} bytes, over {}",
                  expression.size(), kMaxExpressionSize);
  }
  // The trial compiles with little memory, which would leave matching without room for its cached
  // states; the program that matches is compiled again with the usual room.
  {
    const Program trial(expression, kTrialMemory);
    // A large expression shows itself in one of two ways, by exhausting the trial's memory or by
    // compiling to too many steps. Both get the same error kind, and the first has to be asked
    // before the general failure below, which would report it without that kind.
    if (trial.expression.error_code() == RE2::ErrorPatternTooLarge ||
        (trial.expression.ok() && trial.expression.ProgramSize() > kMaxProgramSize)) {
      return Errorf(kErrPatternTooLarge,
                    "error parsing regexp: expression too large: its program exceeds {} steps",
                    kMaxProgramSize);
    }
    if (!trial.expression.ok()) {
      return Errorf("error parsing regexp: {}", trial.expression.error());
    }
  }
  auto program = std::make_shared<const Program>(expression);
  if (!program->expression.ok()) {
    return Errorf("error parsing regexp: {}", program->expression.error());
  }
  return Pattern(std::move(program));
}

// Applies neither of Compile's bounds, so the expression should be one written in the program.
Pattern::Pattern(const char* expression) : program_(std::make_shared<const Program>(expression)) {
  if (!program_->expression.ok()) throw std::invalid_argument(program_->expression.error());
}

std::string Pattern::Escape(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    // Goes byte by byte, which leaves UTF-8 characters whole: none of their bytes beyond ASCII is
    // in this list.
    if (Contains(R"(\.+*?()|[]{}^$)", c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

size_t Pattern::LongestSearchedText() const {
  const int size = program_->expression.ProgramSize();
  // At the largest program that Compile takes, 268435456 / 5000 gives 53687 bytes. The floor of 1
  // keeps a size of zero or below from dividing by zero or turning into a huge unsigned number.
  return static_cast<size_t>(kSearchBudget / static_cast<uint64_t>(std::max(size, 1)));
}

Status Pattern::CheckSearchable(std::string_view text) const {
  if (text.size() <= LongestSearchedText()) return {};
  return Errorf(kErrTextTooLongForPattern, "text too long for the regexp: {} bytes, over {}",
                text.size(), LongestSearchedText());
}

bool Pattern::MatchesWithinBudget(std::string_view text) const {
  return text.size() <= LongestSearchedText() && Matches(text);
}

const std::string& Pattern::Expression() const { return program_->expression.pattern(); }

std::vector<std::string> Pattern::GroupNames() const {
  const RE2& expression = program_->expression;
  std::vector<std::string> names(static_cast<size_t>(expression.NumberOfCapturingGroups()) + 1);
  // RE2 lists the named groups only; the others keep the "" they were made with.
  for (const auto& [number, name] : expression.CapturingGroupNames()) {
    names[static_cast<size_t>(number)] = name;
  }
  return names;
}

bool Pattern::Matches(std::string_view text) const {
  return RE2::PartialMatch(ToPiece(text), program_->expression);
}

bool Pattern::MatchesWhole(std::string_view text) const {
  return RE2::FullMatch(ToPiece(text), program_->expression);
}

std::optional<PatternMatch> Pattern::Find(std::string_view text) const {
  return Search(program_->expression, text, 0, RE2::UNANCHORED);
}

std::optional<PatternMatch> Pattern::FindWhole(std::string_view text) const {
  return Search(program_->expression, text, 0, RE2::ANCHOR_BOTH);
}

void Pattern::ForEachMatch(std::string_view text, size_t limit,
                           const std::function<bool(PatternMatch&)>& visit) const {
  size_t found = 0;
  std::optional<size_t> last_end;
  // The end of the text is itself a place to search from, since an empty match may lie there.
  for (size_t from = 0; from <= text.size() && found < limit;) {
    std::optional<PatternMatch> match = Search(program_->expression, text, from, RE2::UNANCHORED);
    if (!match) break;

    const bool is_empty = match->begin == match->end;
    from = match->end;
    // Steps over a whole character, so that no empty match falls inside one. At the end of the
    // text the floor of 1 takes `from` past it, which ends the loop.
    if (is_empty) from += std::max<size_t>(utf8::DecodeFirst(text.substr(from)).size, 1);
    // `from` has already moved on, so skipping cannot repeat the same search. "a*" in "baab" gives
    // "" at 0 and "aa" from 1 to 3, drops the empty match at 3, and gives "" at 4. A dropped match
    // does not count towards the limit.
    if (is_empty && last_end == match->begin) continue;
    last_end = match->end;
    ++found;
    if (!visit(*match)) break;
  }
}

std::vector<PatternMatch> Pattern::FindAll(std::string_view text, size_t limit) const {
  std::vector<PatternMatch> matches;
  ForEachMatch(text, limit, [&matches](PatternMatch& match) {
    matches.push_back(std::move(match));
    return true;
  });
  return matches;
}

std::string Pattern::ReplaceAll(std::string_view text, std::string_view replacement) const {
  return ReplaceEach(text, [&](const PatternMatch& match) {
    return Expand(program_->expression, match, replacement);
  });
}

// Finds all matches before the first call of `replace`, so what a replacement inserts is not
// searched again.
std::string Pattern::ReplaceEach(
    std::string_view text, const std::function<std::string(const PatternMatch&)>& replace) const {
  std::string replaced;
  size_t copied = 0;
  for (const PatternMatch& match : FindAll(text)) {
    replaced.append(text.substr(copied, match.begin - copied)).append(replace(match));
    copied = match.end;
  }
  replaced += text.substr(copied);
  return replaced;
}

std::vector<std::string> Pattern::Split(std::string_view text, size_t limit) const {
  std::vector<std::string> pieces;
  // An empty text gives no pieces only for the empty expression; split by ",", it gives one piece,
  // "".
  if (limit == 0 || (text.empty() && Expression().empty())) return pieces;

  size_t begin = 0;
  for (const PatternMatch& match : FindAll(text)) {
    // Keeps the last place for the rest: with a limit of 2, "a,b,c" stops after "a" and ends with
    // "b,c".
    if (pieces.size() + 1 == limit) break;
    // An empty match at either end would add an empty piece there. A separator that has text is
    // kept, so ",a" still begins with "".
    const bool is_empty_at_edge = match.end == 0 || match.begin == text.size();
    if (is_empty_at_edge) continue;
    pieces.emplace_back(text.substr(begin, match.begin - begin));
    begin = match.end;
  }
  pieces.emplace_back(text.substr(begin));
  return pieces;
}

}  // namespace velmor
