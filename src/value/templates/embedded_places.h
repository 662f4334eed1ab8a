// The languages embedded in HTML: URLs, scripts and style sheets. Each class follows the text of
// its language byte by byte, far enough to know how a value must be written at the point reached.
// The result still needs the escaping of the attribute that it stands in, if any.

#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace velmor::templates {

// A value as HTML templates show it: nothing for null.
std::string ShownText(const Value& value);

class UrlPlace {
 public:
  void Advance(char c);

  // A value may choose the scheme only among http, https and mailto. In a query or fragment it is
  // data, and elsewhere it keeps its URL syntax. `encoded` says that it is percent-encoded already.
  std::string Escape(const Value& value, bool encoded = false) const;

 private:
  enum class Part { kStart, kPath, kQuery };

  Part part_ = Part::kStart;
  std::string start_;  // What may yet turn out to be the scheme.
};

class ScriptPlace {
 public:
  void Advance(char c);

  // In code a value is written as JSON, in a literal it is escaped, and in a comment left out.
  Result<std::string> Escape(const Value& value) const;

 private:
  enum class State { kCode, kSlash, kString, kPattern, kPatternClass, kLineComment, kBlockComment };

  void AdvanceInCode(char c);
  void AdvanceAfterSlash(char c);
  void AdvanceInLiteral(char c);

  // Whether a "/" after the last token begins a regular expression rather than dividing.
  bool PatternMayFollow() const;

  State state_ = State::kCode;
  char previous_ = ' ';  // A blank when the byte before has no bearing on the next.
  char quote_ = 0;
  std::string token_;         // The last word, or run of one punctuation mark, in code.
  std::vector<bool> braces_;  // For each open brace, whether it is the "${" of a string.
};

class StylePlace {
 public:
  void Advance(char c);

  // Outside strings and url() only plain words, numbers and colours are let through.
  std::string Escape(const Value& value) const;

 private:
  bool in_comment_ = false;
  char quote_ = 0;
  std::string recent_;           // The last few bytes, in lower case.
  std::optional<UrlPlace> url_;  // Inside url().
};

}  // namespace velmor::templates
