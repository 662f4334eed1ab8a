/*
 * Cuts the text of an expression into tokens for the parser. Tokenize() calls ReadToken() until it
 * returns the end token; each call skips blanks and comments, then chooses by the first characters
 * between name, number, quoted text and symbol. Spellings are views into the caller's text, which
 * must therefore outlive the tokens, and their position in it is what AtPlace() turns into line
 * and column.
 */
#include "value/expression/lexer.h"

#include <algorithm>

#include "base/numbers.h"
#include "base/text.h"
#include "base/utf8.h"
#include "value/expression/operators.h"

namespace velmor::expression {
namespace {

constexpr std::string_view kWhiteSpace = " \t\r\n";
constexpr std::string_view kQuotes = "\"'`";

Status SkipBlanks(std::string_view& rest) {
  while (true) {
    // When nothing but white space is left the search returns npos, and min() turns that into the
    // whole rest.
    rest.remove_prefix(std::min(rest.find_first_not_of(kWhiteSpace), rest.size()));
    if (rest.starts_with("//")) {
      rest.remove_prefix(std::min(rest.find('\n'), rest.size()));
    } else if (rest.starts_with("/*")) {
      const size_t end = rest.find("*/", 2);
      if (end == std::string_view::npos) return Error("comment not terminated");
      rest.remove_prefix(end + 2);
    } else {
      return {};
    }
  }
}

// 0 when `text` does not start with a name.
size_t NameSize(std::string_view text) {
  size_t size = 0;
  while (size < text.size()) {
    const utf8::Character next = utf8::DecodeFirst(text.substr(size));
    // A digit may continue a name but not begin it.
    const bool digit = size > 0 && utf8::IsDigit(next.code);
    if (next.code != '_' && !utf8::IsLetter(next.code) && !digit) break;
    size += next.size;
  }
  return size;
}

Result<Token> ReadNumber(std::string_view text) {
  std::string_view rest = text;
  const bool hexadecimal = ConsumePrefix(rest, "0x") || ConsumePrefix(rest, "0X");
  // Takes what looks like a number and leaves the verdict to ParseFloat(). So "0x10" is read whole
  // and refused there, rather than split into 0 and a name.
  ConsumeWhile(rest, hexadecimal ? IsHexDigit : IsDigit);
  if (ConsumePrefix(rest, ".")) ConsumeWhile(rest, hexadecimal ? IsHexDigit : IsDigit);
  if (StartsWithIgnoreCase(rest, hexadecimal ? "p" : "e")) {
    rest.remove_prefix(1);
    if (!ConsumePrefix(rest, "+")) ConsumePrefix(rest, "-");
    ConsumeWhile(rest, IsDigit);
  }

  const std::string_view spelling = text.substr(0, text.size() - rest.size());
  const double number = TRY(ParseFloat(spelling));
  return Token{.kind = Token::Kind::kLiteral, .spelling = spelling, .literal = number};
}

// Single quotes follow the rules of double quotes, with the two characters changing roles.
Result<std::string> UnquoteLiteral(std::string_view literal) {
  if (!literal.starts_with('\'')) return Unquote(literal);

  const std::string_view inner = literal.substr(1, literal.size() - 2);
  std::string respelled = "\"";
  for (size_t at = 0; at < inner.size(); ++at) {
    // A backslash and its successor are taken together, so that in `\\'` the second backslash does
    // not seem to escape the quote. The literal 'say "a"' is respelled as "say \"a\"".
    const std::string_view piece = inner.substr(at, inner[at] == '\\' ? 2 : 1);
    at += piece.size() - 1;
    if (piece == "\\\"") return kErrInvalidSyntax;
    respelled += piece == "\\'" ? "'" : piece == "\"" ? "\\\"" : piece;
  }
  return Unquote(respelled + '"');
}

Result<Token> ReadText(std::string_view text) {
  const char quote = text.front();
  size_t end = 1;
  while (end < text.size() && text[end] != quote) end += text[end] == '\\' && quote != '`' ? 2 : 1;
  if (end >= text.size()) return Error("literal not terminated");

  const std::string_view spelling = text.substr(0, end + 1);
  std::string content = TRY(UnquoteLiteral(spelling));
  return Token{.kind = Token::Kind::kLiteral, .spelling = spelling, .literal = std::move(content)};
}

Result<Token> ReadToken(std::string_view& rest) {
  TRY(SkipBlanks(rest));
  // The empty view still points to the end of the text, so an error there can be placed.
  if (rest.empty()) return Token{.spelling = rest};

  if (const size_t size = NameSize(rest); size > 0) {
    return Token{.kind = Token::Kind::kName, .spelling = rest.substr(0, size)};
  }
  if (IsDigit(rest[0]) || (rest.size() > 1 && rest[0] == '.' && IsDigit(rest[1]))) {
    return ReadNumber(rest);
  }
  if (Contains(kQuotes, rest[0])) return TRY(ReadText(rest), "could not parse string");

  const std::string_view pair = rest.substr(0, 2);
  // The pipe is not a binary operator and is asked for separately. "--" is no pair, so 1--1
  // becomes two minus signs. A single symbol is a whole character, even one of several bytes.
  const bool is_pair = pair == "|>" || FindBinaryOperator(pair) != nullptr;
  return Token{.kind = Token::Kind::kSymbol, .spelling = is_pair ? pair : utf8::Prefix(rest, 1)};
}

}  // namespace

Result<std::vector<Token>> Tokenize(std::string_view text) {
  std::vector<Token> tokens;
  std::string_view rest = text;
  // The body runs at least once, so an empty text yields the end token.
  do {
    Result<Token> token = ReadToken(rest);
    // ReadToken() has moved `rest` past the blanks, so the place is the token that failed.
    if (!token) return AtPlace(token.error(), text, rest);
    rest.remove_prefix(token->spelling.size());
    tokens.push_back(std::move(*token));
  } while (tokens.back().kind != Token::Kind::kEnd);
  return tokens;
}

Error AtPlace(const Error& error, std::string_view text, std::string_view place) {
  const std::string_view before = text.substr(0, place.data() - text.data());
  const auto line = std::ranges::count(before, '\n') + 1;
  // On the first line rfind() returns npos, and adding 1 wraps it to 0, the start of the text.
  const size_t column = utf8::Length(before.substr(before.rfind('\n') + 1)) + 1;
  return error.WithText(fmt::format("{} (line {}, column {})", error, line, column));
}

}  // namespace velmor::expression
