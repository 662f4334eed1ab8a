// Where in an HTML document the output has got to, and so how a value must be written there for it
// to stay data. It follows what is really written, so branches and loops need no analysis.

#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "value/templates/embedded_places.h"

namespace velmor::templates {

class HtmlPlace {
 public:
  // Must be given all of the output, escaped values included.
  void Advance(std::string_view written);

  // `last_function` is the template's function that made `value`, if any: what "html" or "urlquery"
  // has escaped is not escaped in the same way again. Fails for a script value that has no JSON.
  Result<std::string> Escape(const Value& value, std::string_view last_function) const;

 private:
  enum class State {
    kText,
    kTagOpen,  // After "<".
    kTagName,
    kInTag,  // Before an attribute.
    kAttributeName,
    kAfterAttributeName,
    kBeforeValue,
    kValue,
    kComment,
    kRawText,  // The content of an element that only its own end tag can end.
  };

  // The language of an attribute's value or of raw text, when it is not plain text.
  using Content = std::variant<std::monostate, UrlPlace, ScriptPlace, StylePlace>;

  static Content ContentOfAttribute(std::string_view name);
  static bool IsPlain(const Content& content) { return content.index() == 0; }

  void Advance(char c);
  void AdvanceInTagName(char c);
  void AdvanceInTag(char c);
  void AdvanceInValue(char c);
  void AdvanceContent(char c);
  void CloseTag();

  // Notes `c`, and tells whether it completes `ending`.
  bool Completes(char c, std::string_view ending);

  Result<std::string> EscapeForContent(const Value& value, std::string_view last_function) const;
  Result<std::string> EscapeForAttribute(const Value& value, std::string_view last_function) const;
  std::string FilterAttributeName(const std::string& text) const;

  State state_ = State::kText;
  std::string element_;  // In lower case, as is the attribute; "/p" for an end tag.
  std::string attribute_;
  char quote_ = 0;         // Around the attribute's value; 0 for none.
  std::string reference_;  // The unfinished "&...;" of the attribute's value.
  std::string recent_;     // The last bytes of a comment or raw text.
  Content content_;
};

}  // namespace velmor::templates
