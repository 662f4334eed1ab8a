// Regular expressions. Each function takes the pattern first, then the text.

#include <algorithm>
#include <cstdint>

#include "automation/functions/arguments.h"
#include "automation/functions/library.h"
#include "base/memory_account.h"
#include "base/pattern.h"

namespace velmor::functions {
namespace {

// Both the pattern and the text may come from outside, and nothing watches the time of a call.
Result<Pattern> CompileFor(const std::string& pattern, const std::string& text) {
  Pattern compiled = TRY(Pattern::Compile(pattern));
  TRY(compiled.CheckSearchable(text));
  return compiled;
}

Result<bool> Match(const std::string& pattern, const std::string& text) {
  return TRY(CompileFor(pattern, text)).Matches(text);
}

Result<TextList> FindSubmatch(const std::string& pattern, const std::string& text) {
  const std::optional<PatternMatch> match = TRY(CompileFor(pattern, text)).Find(text);
  return match ? TextList(match->groups.begin(), match->groups.end()) : TextList();
}

Result<std::string> Find(const std::string& pattern, const std::string& text) {
  const TextList groups = TRY(FindSubmatch(pattern, text));
  return groups.empty() ? std::string() : groups.front();
}

Result<TextList> FindAll(const std::string& pattern, const std::string& text,
                         OptionalInteger count) {
  const Pattern compiled = TRY(CompileFor(pattern, text));

  // Matches of an empty pattern cost many times the text, so the search ends with the request's
  // share of memory rather than after it.
  TextList found;
  compiled.ForEachMatch(text, Limit(count), [&found](const PatternMatch& match) {
    found.emplace_back(match[0]);
    return !MemoryAccount::CurrentEnded();
  });
  TRY(MemoryAccount::CheckCurrent());
  return found;
}

// Each match's expansion is at most the replacement with every "$" standing for the whole match.
// Only when that bound of all matches together may pass kMaxMadeText are the matches looked at.
Status CheckReplacedSize(const Pattern& compiled, const std::string& text,
                         const std::string& replacement) {
  const uint64_t references = std::ranges::count(replacement, '$');
  const auto bound = [&](uint64_t matches, uint64_t matched) {
    return text.size() + matches * replacement.size() + references * matched;
  };
  if (bound(text.size() + 1, text.size()) <= kMaxMadeText) return {};

  uint64_t matches = 0;
  uint64_t matched = 0;
  compiled.ForEachMatch(text, Pattern::kAll, [&](const PatternMatch& match) {
    ++matches;
    matched += match.end - match.begin;
    return true;
  });
  if (bound(matches, matched) <= kMaxMadeText) return {};
  return Errorf("too large RegexReplace result: over {} bytes", kMaxMadeText);
}

Result<std::string> Replace(const std::string& pattern, const std::string& text,
                            const std::string& replacement) {
  const Pattern compiled = TRY(CompileFor(pattern, text));
  TRY(CheckReplacedSize(compiled, text, replacement));
  return compiled.ReplaceAll(text, replacement);
}

}  // namespace

expression::FunctionGroup RegexpFunctions() {
  return {
      {"RegexMatch", Match},     {"RegexFind", Find},       {"RegexFindSubmatch", FindSubmatch},
      {"RegexFindAll", FindAll}, {"RegexReplace", Replace},
  };
}

}  // namespace velmor::functions
