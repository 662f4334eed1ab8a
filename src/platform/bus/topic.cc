/*
 * Compiles a topic pattern into segments and matches topics against them. Parse lets TakeLiteral
 * or TakeVariable cut one segment at a time from the front of `rest`. Match compares a purely
 * literal pattern as text; otherwise it splits the topic, checks that the number of parts fits,
 * and hands the parts before a wildcard to MatchPart.
 */
#include "platform/bus/topic.h"

#include <span>

#include "base/text.h"

namespace velmor::bus {

Result<TopicPattern> TopicPattern::Parse(std::string_view text) {
  std::string_view rest = TrimPrefix(text, "/");
  if (rest.empty()) return Error("");  // Peers know this refusal by its empty text.

  TopicPattern pattern;
  pattern.text_ = rest;
  while (!rest.empty()) {
    const bool braced = rest.starts_with('{');
    if (braced) pattern.literal_ = false;
    pattern.segments_.push_back(TRY(braced ? TakeVariable(rest) : TakeLiteral(rest)));
  }
  return pattern;
}

Result<TopicPattern::Segment> TopicPattern::TakeLiteral(std::string_view& rest) {
  // The slash is consumed too, so a trailing one leaves `rest` empty and adds no segment; it
  // survives only in text_.
  const Halves segment = Cut(rest, "/");
  if (segment.before.empty()) return Error("double slash");
  rest = segment.after;
  return Segment{.literal = std::string(segment.before)};
}

Result<TopicPattern::Segment> TopicPattern::TakeVariable(std::string_view& rest) {
  // The segment ends at "}/" or at a brace that closes the text, so an expression may contain
  // braces, as in {v:(a)|(b{2})}.
  const Halves braces = Cut(rest.substr(1), "}/");
  if (!braces.found && !rest.ends_with('}')) return Error("invalid {} parenties");
  const std::string_view inner = braces.found ? braces.before : TrimSuffix(braces.before, "}");
  rest = braces.after;

  if (inner.starts_with(':')) return Errorf("no id: {}", Quote(inner));
  const Halves definition = Cut(inner, ":");
  // The empty name from {} makes a segment that MatchPart treats as an empty literal: it takes
  // only an empty part.
  Segment segment{.variable = std::string(definition.before), .wildcard = definition.after == "*"};
  if (segment.wildcard && braces.found) return Error("wild should be end");
  if (!segment.wildcard && !definition.after.empty()) {
    segment.expression = TRY(Pattern::Compile(definition.after));
  }
  return segment;
}

std::optional<TopicVariables> TopicPattern::Match(std::string_view topic) const {
  TopicVariables variables;
  if (literal_) return TrimPrefix(topic, "/") == text_ ? std::optional(variables) : std::nullopt;

  const bool ends_in_slash = topic.ends_with('/');
  const std::string_view path = TrimPrefix(TrimSuffix(topic, "/"), "/");
  std::vector<std::string> parts;
  if (!path.empty()) parts = Split(path, "/");

  // Parse refuses an empty text, and a default-constructed pattern is literal and has returned
  // above, so there is a last segment here.
  const Segment& last = segments_.back();
  const size_t fixed = last.wildcard ? segments_.size() - 1 : segments_.size();
  // /a/{r:*} has one fixed segment: /a/b has a part to spare, /a/ fits by its slash alone, and /a
  // does not fit.
  const bool fits = last.wildcard ? parts.size() > fixed || (parts.size() == fixed && ends_in_slash)
                                  : parts.size() == fixed && ends_in_slash == text_.ends_with('/');
  if (!fits) return std::nullopt;

  for (size_t index = 0; index < fixed; ++index) {
    if (!MatchPart(segments_[index], parts[index], variables)) return std::nullopt;
  }
  if (last.wildcard) {
    // The empty part restores the slash that was trimmed: "a", "b" and "" join to "a/b/".
    if (ends_in_slash) parts.emplace_back();
    variables[last.variable] = {.value = Join(std::span(parts).subspan(fixed), "/")};
  }
  return variables;
}

bool TopicPattern::MatchPart(const Segment& segment, std::string_view part,
                             TopicVariables& variables) {
  if (segment.variable.empty()) return part == segment.literal;

  TopicVariable variable{.value = std::string(part)};
  if (segment.expression) {
    const std::optional<PatternMatch> match = segment.expression->Find(part);
    if (!match) return false;
    variable.submatches = {match->groups.begin(), match->groups.end()};
  }
  variables[segment.variable] = std::move(variable);
  return true;
}

}  // namespace velmor::bus
