// Cuts HTML into tags and the texts between them. It builds no tree, so any input will do and takes
// time in proportion to its length. (gumbo's tree builder aborts the process on some misnested
// tables, and is therefore given no markup from outside.)

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::html {

// Texts and values are views into the input, with their character references still in them.
struct Token {
  enum Kind { kText, kStartTag, kEndTag };

  // The value of an attribute, or "".
  std::string_view Attribute(const std::string& attribute) const;

  Kind kind = kText;
  std::string_view text;

  // Of a tag. Names are in lower case.
  std::string name;
  std::map<std::string, std::string_view> attributes;
};

// Passes over comments, declarations and what lies inside scripts and style sheets.
class Scanner {
 public:
  explicit Scanner(std::string_view html) : rest_(html) {}

  // Nothing at the end, or at a tag that is cut short.
  std::optional<Token> Next();

 private:
  std::optional<Token> ReadTag();
  std::string_view ReadValue();
  std::string_view TakeUntil(std::string_view end);
  void SkipToEndTag(std::string_view name);

  std::string_view rest_;
};

// Replaces "&amp;", "&#x20AC;" and their like in UTF-8 text.
std::string DecodeReferences(std::string_view text);

}  // namespace velmor::html
