// Regular expressions in RE2 syntax. Matching takes time linear in the text, so patterns may come
// from users; what a pattern's own size may cost is bounded when it is compiled.

#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/duration.h"
#include "base/result.h"

namespace velmor {

// A pattern whose text or compiled program is larger than `Pattern::Compile` takes.
inline constexpr ErrorKind kErrPatternTooLarge{"error parsing regexp: expression too large"};

// A text longer than the pattern may search at once; see `Pattern::LongestSearchedText`.
inline constexpr ErrorKind kErrTextTooLongForPattern{"text too long for the regexp"};

// One match. Its views point into the text that was searched.
struct PatternMatch {
  // Group 0 is the whole match; a group that took no part is empty.
  std::string_view operator[](size_t group) const { return groups[group]; }
  bool TookPart(size_t group) const { return groups[group].data() != nullptr; }

  size_t begin = 0;  // Byte offsets of the whole match.
  size_t end = 0;
  std::vector<std::string_view> groups;
};

// Immutable, cheap to copy and safe to share between threads.
class Pattern {
 public:
  static constexpr size_t kAll = static_cast<size_t>(-1);

  // Bounds on an expression. Compiling costs time roughly quadratic in the program's size, tens of
  // milliseconds at the bound; the text bound stops the expansion of counted repetitions, which
  // happens before the program's size is known. Matching stays linear in the text, but may take,
  // for each byte, time in proportion to the program: up to tens of microseconds at the bound, so
  // whoever searches much text for an outside pattern also bounds the search's time.
  static constexpr size_t kMaxExpressionSize = 4096;
  static constexpr int kMaxProgramSize = 5000;

  // How long one request may search many texts, such as the lines of a log, with a pattern from
  // outside. A small program can still cost a thousand times as much for each byte as a plain word
  // ("[a-z].{0,100}[a-z].{0,100}#" takes seconds for each megabyte), which no bound on its size
  // prevents; a search that reaches this time ends with what it has found, or fails.
  static constexpr Duration kLongestSearch = 2s;

  // What one search may cost, in steps of the program times bytes of the text, where each search of
  // an outside pattern is made apart and no clock watches it (a condition checked for each reading,
  // a function called in an expression). At the costliest rate measured, about 2.5 ns for each step
  // and byte, that is some 0.7 s; a plain pattern of twenty steps may still search 13 MB, one of
  // 1800 steps 150 kB.
  static constexpr uint64_t kSearchBudget = uint64_t{1} << 28;

  // The longest text that one search may be given within kSearchBudget.
  size_t LongestSearchedText() const;

  // Fails with kErrTextTooLongForPattern when `text` is longer than LongestSearchedText(); whoever
  // searches outside text with an outside pattern checks this first.
  Status CheckSearchable(std::string_view text) const;

  // As Matches(), but false, without a search, for a text longer than LongestSearchedText(): for
  // filters, where such a text simply does not match.
  bool MatchesWithinBudget(std::string_view text) const;

  // Fails with "error parsing regexp: ...", of kind kErrPatternTooLarge beyond the bounds above.
  static Result<Pattern> Compile(std::string_view expression);

  // For expressions written in the program: `static const Pattern kName("^[a-z]+$");`. Throws when
  // the expression is invalid.
  explicit Pattern(const char* expression);

  // An expression that matches exactly `text`.
  static std::string Escape(std::string_view text);

  const std::string& Expression() const;

  // The name of each group by its number: "" for group 0 and unnamed groups.
  std::vector<std::string> GroupNames() const;

  // Whether the pattern matches somewhere in `text`, or all of it.
  bool Matches(std::string_view text) const;
  bool MatchesWhole(std::string_view text) const;

  // The leftmost match, or the match of the whole text.
  std::optional<PatternMatch> Find(std::string_view text) const;
  std::optional<PatternMatch> FindWhole(std::string_view text) const;

  // Up to `limit` successive matches. An empty match directly after another is left out.
  std::vector<PatternMatch> FindAll(std::string_view text, size_t limit = kAll) const;
  // The same matches, one at a time, until `visit` gives false: for a caller that must not hold
  // them all, or must stop early.
  void ForEachMatch(std::string_view text, size_t limit,
                    const std::function<bool(PatternMatch&)>& visit) const;

  // Replaces every match. In `replacement`, $1, $name and ${name} stand for groups (for nothing
  // when there is no such group) and $$ for "$".
  std::string ReplaceAll(std::string_view text, std::string_view replacement) const;
  std::string ReplaceEach(std::string_view text,
                          const std::function<std::string(const PatternMatch&)>& replace) const;

  // The pieces between matches. With `limit` pieces, the last holds the rest.
  std::vector<std::string> Split(std::string_view text, size_t limit = kAll) const;

 private:
  struct Program;

  explicit Pattern(std::shared_ptr<const Program> program) : program_(std::move(program)) {}

  std::shared_ptr<const Program> program_;
};

}  // namespace velmor
