// Checks JSON text and cuts it into tokens, for the reader and for laying text out anew.

#pragma once

#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "value/document.h"

namespace velmor::json {

// A value or a key. The tokens of a list's elements, or of an object's keys and members in turn,
// directly follow its own.
struct Token {
  Input::Shape shape;
  std::string_view source;  // As written; for a list or an object, from bracket to bracket.
  std::string_view text;    // The decoded content of a text; otherwise `source`.
  size_t extent = 1;        // The number of tokens, its own and all inside it.

  const Token* FirstChild() const { return this + 1; }
  const Token* Next() const { return this + extent; }
};

// Refers to the text that it was made from.
struct Tokens {
  std::vector<Token> tokens;
  std::forward_list<std::string> decoded_texts;

  const Token& Root() const { return tokens.front(); }
};

// Fails as value/json.h describes. With `first_value`, what follows the value is not looked at.
Result<Tokens> Tokenize(std::string_view text, bool first_value = false);

}  // namespace velmor::json
