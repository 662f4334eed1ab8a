/*
 * Tracks how far the text of a URL, script or style sheet has got, and writes a value to suit that
 * point. Each class pairs Advance, which moves a small state machine by one byte, with a const
 * Escape that reads the state and leaves it alone. What Escape returns therefore has to go through
 * Advance as well before the next value is written, or the state falls behind the text. StylePlace
 * hands the inside of url() to a nested UrlPlace, so the rules for URLs exist once.
 */
#include "value/templates/embedded_places.h"

#include <algorithm>

#include "base/encoding.h"
#include "base/text.h"
#include "value/json.h"
#include "value/structure.h"
#include "value/templates/escapes.h"

namespace velmor::templates {
namespace {

constexpr std::string_view kSafeSchemes[] = {"http", "https", "mailto"};

// The reserved characters of URLs, less the quote and parentheses that could end a url().
constexpr std::string_view kUrlSyntax = "!#$%&*+,/:;=?@[]";

constexpr std::string_view kPatternSyntax = "^.*+?()[]}|-";

constexpr std::string_view kKeywordsBeforeOperand[] = {
    "break", "case", "continue",   "delete", "do",    "else", "finally",
    "in",    "try",  "instanceof", "return", "throw", "void", "typeof",
};

constexpr std::string_view kUrlOpening = "url(";

bool IsWordByte(char c) {
  // The bytes of multibyte UTF-8 characters are negative as signed char, whichever sign plain char
  // has, and count as parts of a word.
  return IsAsciiAlphanumeric(c) || c == '_' || c == '$' || static_cast<signed char>(c) < 0;
}

bool IsPlainStyleValue(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return IsWordByte(c) || Contains(" #%.,+-!", c); });
}

}  // namespace

std::string ShownText(const Value& value) { return value.IsNull() ? "" : NaturalText(value); }

void UrlPlace::Advance(char c) {
  if (c == '?' || c == '#') {
    // This part is final: no later byte leads out of it.
    part_ = Part::kQuery;
  } else if (part_ == Part::kStart && (c == ':' || c == '/')) {
    part_ = Part::kPath;
  } else if (part_ == Part::kStart && !IsAsciiSpace(c)) {
    // White space is left out, so a scheme broken up by a tab still gathers as one word.
    start_ += c;
  }
}

std::string UrlPlace::Escape(const Value& value, bool encoded) const {
  const std::string text = ShownText(value);
  // An encoded value goes on to the last line, where "%" is among the bytes kept, so "%20" does
  // not become "%2520".
  if (part_ == Part::kQuery && !encoded) return EncodePercent(text);

  // A colon ends a scheme only if no "/", "?" or "#" comes before it: "a/b:c" is a path. With
  // "java" already written, the value "script:x" makes "javascript" and is refused.
  const size_t end = text.find_first_of(":/?#");
  if (part_ == Part::kStart && end != std::string::npos && text[end] == ':') {
    const std::string scheme = AsciiLower(start_ + text.substr(0, end));
    if (std::ranges::count(kSafeSchemes, scheme) == 0) return fmt::format("#{}", kRefused);
  }
  return EncodePercent(text, kUrlSyntax);
}

void ScriptPlace::Advance(char c) {
  const State before = state_;
  switch (state_) {
    case State::kCode:
      AdvanceInCode(c);
      break;
    case State::kSlash:
      AdvanceAfterSlash(c);
      break;
    case State::kLineComment:
      if (c == '\n' || c == '\r') state_ = State::kCode;
      break;
    case State::kBlockComment:
      if (previous_ == '*' && c == '/') state_ = State::kCode;
      break;
    default:
      AdvanceInLiteral(c);
  }

  const bool opened_comment = before == State::kSlash && state_ == State::kBlockComment;
  // The byte after a backslash is stored as a blank, so the second of two backslashes does not
  // escape what follows them.
  const bool escaped = previous_ == '\\';
  previous_ = opened_comment || escaped ? ' ' : c;
}

void ScriptPlace::AdvanceInCode(char c) {
  if (IsAsciiSpace(c)) return;
  if (c == '/') {
    state_ = State::kSlash;
    return;
  }

  // A word grows while word bytes adjoin, and punctuation while one mark repeats: "++" is one
  // token, but "+=" leaves "=".
  const bool continues = IsWordByte(c) ? IsWordByte(previous_) : previous_ == c;
  if (!continues) token_.clear();
  token_ += c;

  bool resumes_string = false;
  if (c == '{') braces_.push_back(false);
  if (c == '}' && !braces_.empty()) {
    // The flag tells whether this "}" ends a "${", in which case the template string around it
    // goes on.
    resumes_string = braces_.back();
    braces_.pop_back();
  }
  if (resumes_string || Contains("\"'`", c)) {
    state_ = State::kString;
    quote_ = resumes_string ? '`' : c;
  }
}

void ScriptPlace::AdvanceAfterSlash(char c) {
  if (c == '/' || c == '*') {
    state_ = c == '/' ? State::kLineComment : State::kBlockComment;
  } else if (PatternMayFollow()) {
    state_ = State::kPattern;
    // This byte is already part of the pattern, and a "[" here has to open a class.
    AdvanceInLiteral(c);
  } else {
    state_ = State::kCode;
    token_ = "/";
    AdvanceInCode(c);
  }
}

void ScriptPlace::AdvanceInLiteral(char c) {
  if (previous_ == '\\') return;

  const bool in_string = state_ == State::kString;
  if (in_string ? c == quote_ : state_ == State::kPattern && c == '/') {
    state_ = State::kCode;
    // A finished literal is an operand, and this token makes a "/" after it a division.
    token_ = "\"";
  } else if (in_string && quote_ == '`' && previous_ == '$' && c == '{') {
    state_ = State::kCode;
    token_ = "{";
    braces_.push_back(true);
  } else if (!in_string && (c == '[' || c == ']')) {
    // Inside a class a "/" does not end the pattern, as in /[/]/.
    state_ = c == '[' ? State::kPatternClass : State::kPattern;
  }
}

bool ScriptPlace::PatternMayFollow() const {
  if (token_.empty()) return true;
  // After "x" a slash divides, but after "return" it begins a pattern.
  if (IsWordByte(token_.back())) return std::ranges::count(kKeywordsBeforeOperand, token_) > 0;
  return !Contains(")]\".", token_.back()) && token_ != "++" && token_ != "--";
}

Result<std::string> ScriptPlace::Escape(const Value& value) const {
  if (state_ == State::kLineComment || state_ == State::kBlockComment) return "";
  if (state_ == State::kString) return EscapeScriptString(ShownText(value));

  // Just after a slash its meaning is still open, so the token before it decides, as it does in
  // AdvanceAfterSlash.
  if (state_ == State::kCode || (state_ == State::kSlash && !PatternMayFollow())) {
    const std::string code = TRY(json::Encode(val::NormalizeJsonValue(value)));
    // The blanks keep a number or a word from merging with its neighbours.
    return IsWordByte(code.back()) ? fmt::format(" {} ", code) : code;
  }

  // Two slashes with nothing between them would begin a comment.
  const std::string text = ShownText(value);
  return text.empty() && state_ == State::kSlash ? "(?:)"
                                                 : EscapeScriptString(text, kPatternSyntax);
}

void StylePlace::Advance(char c) {
  const bool escaped = recent_.ends_with('\\');
  if (recent_.size() == kUrlOpening.size()) recent_.erase(0, 1);
  recent_ += escaped ? ' ' : AsciiLower(c);
  if (escaped) return;

  if (in_comment_) {
    in_comment_ = !recent_.ends_with("*/");
    if (!in_comment_) recent_.clear();
  } else if (quote_ == 0 ? c == '"' || c == '\'' : c == quote_) {
    quote_ = quote_ == 0 ? c : '\0';
  } else if (url_ && quote_ == 0 && c == ')') {
    url_.reset();
  } else if (url_) {
    // Quotes are caught by an earlier branch, so the UrlPlace sees the address without them.
    url_->Advance(c);
  } else if (quote_ == 0 && recent_ == kUrlOpening) {
    url_.emplace();
  } else if (quote_ == 0 && recent_.ends_with("/*")) {
    in_comment_ = true;
    recent_.clear();
  }
}

std::string StylePlace::Escape(const Value& value) const {
  if (in_comment_) return "";
  if (url_) return url_->Escape(value);

  const std::string text = ShownText(value);
  if (quote_ != 0) return EscapeStyleString(text);
  return IsPlainStyleValue(text) ? text : std::string(kRefused);
}

}  // namespace velmor::templates
