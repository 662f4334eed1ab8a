/*
 * Splits the source of a template into tokens in one pass from front to back. Run alternates
 * between literal text, taken whole up to the next "{{", and actions, which ReadAction reads token
 * by token through their closing braces. What is still unread is in rest_, and Skip shortens it
 * while counting lines. SkipSpace leaves its finding in after_space_, which the next token records
 * and SkipClose consults, so it has to run just before either of them.
 */
#include "value/templates/lexer.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/templates/tree.h"

namespace velmor::templates {
namespace {

using Kind = Token::Kind;

constexpr std::string_view kSpace = " \t\r\n";
constexpr std::string_view kSymbols[] = {":=", "=", "|", ",", "(", ")"};

size_t NameLength(std::string_view text) {
  size_t length = 0;
  while (length < text.size()) {
    const utf8::Character next = utf8::DecodeFirst(text.substr(length));
    if (next.code != '_' && !utf8::IsLetter(next.code) && !utf8::IsDigit(next.code)) break;
    length += next.size;
  }
  return length;
}

bool StartsNumber(std::string_view text) {
  // One sign and one dot may precede the digit, so "-.5" is a number and ".x" is not.
  if (text.starts_with('+') || text.starts_with('-')) text.remove_prefix(1);
  ConsumePrefix(text, ".");
  return !text.empty() && IsDigit(text.front());
}

size_t NumberLength(std::string_view text) {
  // The first byte is taken unseen, since StartsNumber has found it to be a sign, a dot or a
  // digit.
  size_t length = 1;
  while (length < text.size()) {
    const char c = text[length];
    // A sign inside a number has to follow an exponent letter: "1e-5" is one literal, but "1-5"
    // stops after the "1".
    const bool exponent_sign = Contains("+-", c) && Contains("eEpP", text[length - 1]);
    if (!IsAsciiAlphanumeric(c) && !Contains("._", c) && !exponent_sign) break;
    ++length;
  }
  return length;
}

Result<Value> ParseNumber(std::string_view text) {
  // The order decides the type: "12" becomes an int64_t, while "1.5" fails here and is read as a
  // double.
  if (const Result<int64_t> whole = ParseInt(text, kBaseFromPrefix)) return Value(*whole);
  if (const Result<double> fraction = ParseFloat(text)) return Value(*fraction);
  return Errorf("bad number syntax: {}", Quote(text));
}

// The length of the literal that `text` begins with, quotes included.
Result<size_t> QuotedLength(std::string_view text) {
  const char quote = text.front();
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == quote) return i + 1;
    // Steps over the escaped byte, so that an escaped quote does not end the literal. Between
    // backquotes a backslash is an ordinary byte.
    if (text[i] == '\\' && quote != '`') ++i;
  }
  return Error("unterminated quoted string");
}

// A character in single quotes stands for its number.
Result<Value> ParseQuoted(std::string_view literal) {
  const std::string text = TRY(Unquote(literal), "bad string {}", literal);
  return literal.starts_with('\'') ? Value(int64_t{utf8::DecodeFirst(text).code}) : Value(text);
}

class Lexer {
 public:
  explicit Lexer(std::string_view source) : rest_(source) {}

  Result<std::vector<Token>> Run() {
    while (!rest_.empty()) {
      if (rest_.starts_with("{{")) {
        TRY(ReadAction());
      } else {
        // When no "{{" is left, find returns npos and the token takes the whole rest.
        Emit(Kind::kText, rest_.find("{{"));
      }
    }
    Emit(Kind::kEnd, 0);
    return std::move(tokens_);
  }

  int Line() const { return line_; }

 private:
  Status ReadAction() {
    // The dash needs white space after it to be a trim marker, so "{{-3}}" still holds the number
    // -3.
    const bool trims = rest_.size() > 3 && rest_[2] == '-' && Contains(kSpace, rest_[3]);
    if (trims && !tokens_.empty() && tokens_.back().kind == Kind::kText) {
      // The lines of this text were counted when it was emitted, so shortening the view does not
      // upset line_.
      tokens_.back().text = TrimRight(tokens_.back().text, kSpace);
    }

    // The marker is the dash and the one blank after it. A comment has to begin right behind it.
    const size_t marker = trims ? 2 : 0;
    if (rest_.substr(2 + marker).starts_with("/*")) return SkipComment(2 + marker + 2);
    Emit(Kind::kSymbol, 2);
    Skip(marker);

    for (SkipSpace(); !SkipClose(); SkipSpace()) TRY(ReadToken());
    // A "-}}" leaves this same token, so the parser has a single closing symbol to look for.
    tokens_.push_back({.kind = Kind::kSymbol, .text = "}}", .line = line_});
    return {};
  }

  Status SkipComment(size_t opening_length) {
    const size_t end = rest_.find("*/", opening_length);
    if (end == std::string_view::npos) return Error("unclosed comment");

    Skip(end + 2);
    // Also sets after_space_, without which SkipClose would not accept a "-}}" here.
    SkipSpace();
    if (!SkipClose()) return Error("comment ends before closing delimiter");
    return {};
  }

  // Passes the end of an action, if that is next.
  bool SkipClose() {
    if (!after_space_ || !ConsumePrefix(rest_, "-}}")) return ConsumePrefix(rest_, "}}");
    // Removes the white space at the start of the text after the action.
    SkipSpace();
    return true;
  }

  Status ReadToken() {
    if (rest_.empty()) return Error("unclosed action");
    const auto* symbol = std::ranges::find_if(
        kSymbols, [this](std::string_view candidate) { return rest_.starts_with(candidate); });

    if (symbol != std::end(kSymbols)) {
      Emit(Kind::kSymbol, symbol->size());
    } else if (Contains("\"'`", rest_.front())) {
      const size_t length = TRY(QuotedLength(rest_));
      Emit(Kind::kConstant, length, TRY(ParseQuoted(rest_.substr(0, length))));
    } else if (StartsNumber(rest_)) {
      // Tried before the dot below, so ".5" is a number and not a field.
      const size_t length = NumberLength(rest_);
      Emit(Kind::kConstant, length, TRY(ParseNumber(rest_.substr(0, length))));
    } else if (rest_.starts_with('$')) {
      Emit(Kind::kVariable, 1 + NameLength(rest_.substr(1)));
    } else if (rest_.starts_with('.')) {
      const size_t length = NameLength(rest_.substr(1));
      Emit(length > 0 ? Kind::kField : Kind::kSymbol, 1 + length);
    } else {
      return ReadWord();
    }
    return {};
  }

  Status ReadWord() {
    const std::string_view word = rest_.substr(0, NameLength(rest_));
    if (word.empty()) return Errorf("unexpected {} in action", Quote(utf8::Prefix(rest_, 1)));

    if (word == "true" || word == "false") {
      Emit(Kind::kConstant, word.size(), word == "true");
    } else {
      // For nil the constant is left at its default, a null Value.
      Emit(word == "nil" ? Kind::kConstant : Kind::kWord, word.size());
    }
    return {};
  }

  // Makes a token of the next `length` bytes.
  void Emit(Kind kind, size_t length, Value constant = {}) {
    // Stored before Skip moves line_, so a token that spans several lines has the line on which it
    // starts.
    tokens_.push_back({kind, rest_.substr(0, length), std::move(constant), line_, after_space_});
    // Uses the size of the view as cut, because `length` may be npos.
    Skip(tokens_.back().text.size());
    after_space_ = false;
  }

  void SkipSpace() {
    const size_t length = rest_.size() - TrimLeft(rest_, kSpace).size();
    Skip(length);
    after_space_ = length > 0;
  }

  void Skip(size_t length) {
    line_ += static_cast<int>(std::ranges::count(rest_.substr(0, length), '\n'));
    rest_.remove_prefix(length);
  }

  std::string_view rest_;
  int line_ = 1;
  bool after_space_ = false;
  std::vector<Token> tokens_;
};

}  // namespace

Result<std::vector<Token>> Tokenize(std::string_view name, std::string_view source) {
  Lexer lexer(source);
  Result<std::vector<Token>> tokens = lexer.Run();
  // Reading stops in front of a bad token, so an unterminated string is reported at the line of
  // its opening quote.
  if (!tokens) return ErrorAt(name, lexer.Line(), tokens.error());
  return tokens;
}

}  // namespace velmor::templates
