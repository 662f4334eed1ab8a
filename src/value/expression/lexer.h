// Cuts the text of an expression into tokens.

#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace velmor::expression {

struct Token {
  enum class Kind { kEnd, kName, kLiteral, kSymbol };

  Kind kind = Kind::kEnd;
  std::string_view spelling;  // A view into the text.
  Value literal;              // A number or a text.
};

// Skips white space and comments. The last token is of the kind kEnd.
Result<std::vector<Token>> Tokenize(std::string_view text);

// Adds to `error` the line and column at which `place`, a view into `text`, begins.
Error AtPlace(const Error& error, std::string_view text, std::string_view place);

}  // namespace velmor::expression
