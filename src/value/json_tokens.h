// Checks JSON text and cuts it into tokens, for the reader and for laying text out anew.

#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "value/document.h"

namespace velmor::json {

// A value or a key. The tokens of a list's elements, or of an object's keys and members in turn,
// directly follow its own. It is kept small, as a large document is made of millions of them: it
// places its spelling in the text by offsets, and Tokens gives its views.
struct Token {
  uint32_t begin = 0;   // Of its spelling in the text.
  uint32_t size = 0;    // As written; for a list or an object, from bracket to bracket.
  uint32_t extent = 1;  // The number of tokens, its own and all inside it.
  uint32_t shape : 3;   // An Input::Shape.
  // 0, or 1 + the place in Tokens::decoded_texts of a text that is not its spelling unquoted.
  uint32_t decoded : 29;

  Input::Shape GetShape() const { return static_cast<Input::Shape>(shape); }
  const Token* FirstChild() const { return this + 1; }
  const Token* Next() const { return this + extent; }
};

// The most text that is cut into tokens: the offsets of a token, and the places of its decoded
// texts, must fit.
inline constexpr size_t kMaxTokenizedText = size_t{1} << 31;

// Refers to the text that it was made from.
struct Tokens {
  std::string_view text;
  std::vector<Token> tokens;
  std::vector<std::string> decoded_texts;

  const Token& Root() const { return tokens.front(); }

  std::string_view Source(const Token& token) const { return text.substr(token.begin, token.size); }

  // The decoded content of a text; otherwise the spelling.
  std::string_view Text(const Token& token) const {
    if (token.decoded != 0) return decoded_texts[token.decoded - 1];
    const std::string_view source = Source(token);
    return token.GetShape() == Input::Shape::kText ? source.substr(1, source.size() - 2) : source;
  }

  // What they hold in memory, beside the text.
  size_t Cost() const;
};

// Fails as value/json.h describes. With `first_value`, what follows the value is not looked at.
// Fails with kErrTooLarge, before it takes the memory, when the tokens would cost more than
// `max_cost` bytes.
// Lists and objects may nest `max_nesting` deep.
Result<Tokens> Tokenize(std::string_view text, bool first_value = false,
                        size_t max_cost = std::numeric_limits<size_t>::max(),
                        int max_nesting = kMaxNesting);

}  // namespace velmor::json
