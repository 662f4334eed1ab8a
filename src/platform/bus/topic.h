// Topic patterns. A pattern is a path whose segments are literal or variables:
//
//   /devices/{id:[0-9]+}/{kind}/{rest:*}
//
// A variable takes one part of the topic, in which its regular expression, if it has one, must be
// found. The wildcard takes all the remaining parts. A leading slash is optional on both sides; a
// trailing one counts.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/pattern.h"
#include "base/result.h"

namespace velmor::bus {

struct TopicVariable {
  std::string value;
  // What the variable's regular expression found: the whole match, then each group.
  std::vector<std::string> submatches;

  bool operator==(const TopicVariable&) const = default;
};

using TopicVariables = std::map<std::string, TopicVariable, std::less<>>;

class TopicPattern {
 public:
  static Result<TopicPattern> Parse(std::string_view text);

  // The variables of `topic`, or nothing when it does not match.
  std::optional<TopicVariables> Match(std::string_view topic) const;

  // Whether the pattern has no segment in braces.
  bool IsLiteral() const { return literal_; }

  // The pattern without its leading slash.
  const std::string& Text() const { return text_; }

 private:
  struct Segment {
    std::string variable;  // Empty for a literal segment.
    std::string literal;
    std::optional<Pattern> expression;
    bool wildcard = false;
  };

  static Result<Segment> TakeLiteral(std::string_view& rest);
  static Result<Segment> TakeVariable(std::string_view& rest);
  static bool MatchPart(const Segment& segment, std::string_view part, TopicVariables& variables);

  std::string text_;
  std::vector<Segment> segments_;
  bool literal_ = true;
};

}  // namespace velmor::bus
