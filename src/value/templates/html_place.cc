/*
 * Follows the HTML written so far, byte by byte, and escapes a value for the spot where it lands.
 * Advance drives state_ through text, tags, attributes, comments and raw text, while AdvanceInTag
 * and CloseTag choose the embedded language in content_ and AdvanceContent feeds it. Escape
 * changes no state: it branches on state_, lets the embedded language write the value first, and
 * then adds the escaping of the attribute around it. Its result has to come back through Advance
 * like the rest of the output.
 */
#include "value/templates/html_place.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "value/templates/escapes.h"

namespace velmor::templates {
namespace {

constexpr std::string_view kRawTextElements[] = {"script", "style", "textarea", "title"};

// Besides those with "src", "uri" or "url" in their names.
constexpr std::string_view kUrlAttributes[] = {
    "action", "archive", "background", "cite", "classid",  "codebase", "data",    "formaction",
    "href",   "icon",    "longdesc",   "ping", "manifest", "poster",   "profile", "usemap",
};

// Attributes that hold plain text, but change how a page or a script is loaded.
constexpr std::string_view kSensitiveAttributes[] = {
    "async", "charset", "content", "defer", "form", "method", "rel", "sandbox", "srcdoc", "type",
};

// The names lack their ";" because AdvanceInValue resolves a reference on meeting it, without
// storing it.
constexpr std::pair<std::string_view, char> kNamedReferences[] = {
    {"&quot", '"'}, {"&apos", '\''}, {"&amp", '&'}, {"&lt", '<'}, {"&gt", '>'}};

// "+" could begin a shift sequence in a page that a browser takes for UTF-7.
constexpr std::string_view kAlsoEscaped = "+";
constexpr std::string_view kAlsoEscapedUnquoted = "+ \t\n\v\f\r=`";

bool BeginsTag(char c) { return IsAsciiLetter(c) || Contains("/!?", c); }

// The character that "&name" or "&#number" stands for, where it is one that bears on the syntax.
char Dereference(std::string_view reference) {
  for (const auto& [name, character] : kNamedReferences) {
    if (reference == name) return character;
  }
  const bool hexadecimal = ConsumePrefix(reference, "&#x");
  // An int8_t holds numbers up to 127, so "&#39" gives a quote, while "&#8217" and unknown names
  // give "_", which passes for part of a word.
  return static_cast<char>(
      ParseInt<int8_t>(TrimPrefix(reference, "&#"), hexadecimal ? 16 : 10).value_or('_'));
}

}  // namespace

HtmlPlace::Content HtmlPlace::ContentOfAttribute(std::string_view name) {
  // Prefixes are dropped first, so "data-src" and "xlink:href" are judged as "src" and "href".
  name = TrimPrefix(name, "data-");
  if (const Halves qualified = Cut(name, ":"); qualified.found) name = qualified.after;

  if (name == "style") return StylePlace();
  if (name.starts_with("on")) return ScriptPlace();
  // Has to come before the search for "src" below, which would take this name for a URL.
  if (name == "srcdoc") return {};
  if (std::ranges::count(kUrlAttributes, name) > 0 || Contains(name, "src") ||
      Contains(name, "uri") || Contains(name, "url")) {
    return UrlPlace();
  }
  return {};
}

void HtmlPlace::Advance(std::string_view written) {
  // Letter case bears on none of the places.
  for (const char c : written) Advance(AsciiLower(c));
}

void HtmlPlace::Advance(char c) {
  switch (state_) {
    case State::kText:
      if (c == '<') state_ = State::kTagOpen;
      break;
    case State::kTagOpen:
      element_ = c;
      // In "<<a" the second "<" can itself open the tag, so the state stays as it is.
      if (c != '<') state_ = BeginsTag(c) ? State::kTagName : State::kText;
      break;
    case State::kTagName:
      AdvanceInTagName(c);
      break;
    case State::kInTag:
    case State::kAttributeName:
    case State::kAfterAttributeName:
      AdvanceInTag(c);
      break;
    case State::kBeforeValue:
      if (IsAsciiSpace(c)) break;
      state_ = State::kValue;
      quote_ = c == '"' || c == '\'' ? c : '\0';
      // Without a quote, this byte is already part of the value, or the ">" that ends it while
      // still empty.
      if (quote_ == 0) AdvanceInValue(c);
      break;
    case State::kValue:
      AdvanceInValue(c);
      break;
    case State::kComment:
      if (Completes(c, "-->")) state_ = State::kText;
      break;
    case State::kRawText:
      AdvanceContent(c);
      if (Completes(c, "</" + element_)) {
        state_ = State::kTagName;
        // With the slash in front, CloseTag does not find the name among the raw text elements and
        // returns to plain text.
        element_.insert(0, "/");
      }
      break;
  }
}

void HtmlPlace::AdvanceInTagName(char c) {
  if (IsAsciiSpace(c) || c == '/' || c == '>') {
    state_ = State::kInTag;
    AdvanceInTag(c);
    return;
  }

  element_ += c;
  if (element_ == "!--") {
    state_ = State::kComment;
    recent_ = "--";  // "<!-->" is a whole comment.
  }
}

void HtmlPlace::AdvanceInTag(char c) {
  if (c == '>') {
    CloseTag();
  } else if (c == '/') {
    state_ = State::kInTag;
  } else if (IsAsciiSpace(c)) {
    if (state_ == State::kAttributeName) state_ = State::kAfterAttributeName;
  } else if (c == '=' && state_ != State::kInTag) {
    // Blanks may stand between a name and its "=". With no name before it, a "=" begins a name
    // instead.
    state_ = State::kBeforeValue;
    content_ = ContentOfAttribute(attribute_);
    reference_.clear();
  } else {
    if (state_ != State::kAttributeName) attribute_.clear();
    state_ = State::kAttributeName;
    attribute_ += c;
  }
}

void HtmlPlace::AdvanceInValue(char c) {
  if (quote_ != 0 ? c == quote_ : IsAsciiSpace(c) || c == '>') {
    state_ = State::kInTag;
    // A quoted value ends at its quote, so this concerns unquoted ones, where the ">" ends value
    // and tag together.
    if (c == '>') CloseTag();
    return;
  }

  // The embedded language sees the value as a browser hands it over, with references resolved.
  if (!reference_.empty() && c == ';') {
    AdvanceContent(Dereference(std::exchange(reference_, "")));
  } else if (!reference_.empty() && (IsAsciiAlphanumeric(c) || c == '#')) {
    reference_ += c;
  } else {
    // What looked like a reference was plain text after all: in "?a=1&b=2" the second "=" releases
    // the "&b" held back so far. If the byte is another "&", a new reference starts.
    for (const char plain : std::exchange(reference_, c == '&' ? "&" : "")) AdvanceContent(plain);
    if (c != '&') AdvanceContent(c);
  }
}

void HtmlPlace::AdvanceContent(char c) {
  if (auto* url = std::get_if<UrlPlace>(&content_)) url->Advance(c);
  if (auto* script = std::get_if<ScriptPlace>(&content_)) script->Advance(c);
  if (auto* style = std::get_if<StylePlace>(&content_)) style->Advance(c);
}

void HtmlPlace::CloseTag() {
  state_ = std::ranges::count(kRawTextElements, element_) > 0 ? State::kRawText : State::kText;
  recent_.clear();

  // Cleared first, or the language of the last attribute would carry on into the text after the
  // tag.
  content_ = {};
  if (element_ == "script") content_ = ScriptPlace();
  if (element_ == "style") content_ = StylePlace();
}

bool HtmlPlace::Completes(char c, std::string_view ending) {
  recent_ += c;
  // Keeps as many bytes as the ending has, so the comparison sees a window that slides along the
  // text.
  if (recent_.size() > ending.size()) recent_.erase(0, 1);
  return recent_ == ending;
}

Result<std::string> HtmlPlace::Escape(const Value& value, std::string_view last_function) const {
  const std::string text = ShownText(value);
  switch (state_) {
    case State::kText:
    case State::kRawText:
      // Content is plain in ordinary text and in textarea and title, so this branch serves scripts
      // and style sheets.
      if (!IsPlain(content_)) return EscapeForContent(value, last_function);
      return last_function == "html" ? text : EscapeHtml(text, kAlsoEscaped);
    case State::kTagOpen:
      // As a reference, the first character cannot make a tag of the "<" before it.
      return EscapeHtml(text, text.substr(0, !text.empty() && BeginsTag(text.front()) ? 1 : 0));
    case State::kTagName:
      // The level of a heading is all that a value may add to an element's name.
      return text.empty() || IsAllDigits(text) ? text : std::string(kRefused);
    case State::kBeforeValue:
    case State::kValue:
      return EscapeForAttribute(value, last_function);
    case State::kComment:
      return "";
    default:
      // Lowered to match the lists of names and attribute_, which are in lower case.
      return FilterAttributeName(AsciiLower(text));
  }
}

Result<std::string> HtmlPlace::EscapeForContent(const Value& value,
                                                std::string_view last_function) const {
  if (const auto* script = std::get_if<ScriptPlace>(&content_)) return script->Escape(value);
  if (const auto* style = std::get_if<StylePlace>(&content_)) return style->Escape(value);
  if (const auto* url = std::get_if<UrlPlace>(&content_)) {
    return url->Escape(value, last_function == "urlquery");
  }
  // This attribute holds a document of its own.
  return attribute_ == "srcdoc" ? EscapeHtml(ShownText(value)) : ShownText(value);
}

Result<std::string> HtmlPlace::EscapeForAttribute(const Value& value,
                                                  std::string_view last_function) const {
  const std::string text = TRY(EscapeForContent(value, last_function));
  // Before a value, quote_ may still be that of an earlier attribute, so the state has to be
  // tested too.
  if (state_ == State::kValue && quote_ != 0) {
    return last_function == "html" && IsPlain(content_) ? text : EscapeHtml(text, kAlsoEscaped);
  }

  // Without a value the attribute would take the next one for its own.
  if (state_ == State::kBeforeValue && text.empty()) return "\"\"";
  // White space would end an unquoted value, so "a b" is written as "a&#32;b".
  return EscapeHtml(text, kAlsoEscapedUnquoted);
}

std::string HtmlPlace::FilterAttributeName(const std::string& text) const {
  // The whole name counts, not just the part that the value adds: "on" in the template and "click"
  // from the value make "onclick", which is refused.
  const std::string name = state_ == State::kAttributeName ? attribute_ + text : text;

  const bool harmless =
      std::ranges::all_of(text, [](char c) { return IsAsciiAlphanumeric(c) || c == '-'; }) &&
      IsPlain(ContentOfAttribute(name)) && std::ranges::count(kSensitiveAttributes, name) == 0;
  return harmless || text.empty() ? text : std::string(kRefused);
}

}  // namespace velmor::templates
