// Cuts a template into its literal texts and the tokens of its actions.

#pragma once

#include <string_view>
#include <vector>

#include "base/result.h"
#include "value/value.h"

namespace velmor::templates {

struct Token {
  enum class Kind {
    kText,      // Between actions, less the white space that "{{- " and " -}}" remove.
    kSymbol,    // {{ }} ( ) | , := = and the dot alone.
    kWord,      // A keyword or a function.
    kField,     // .Name
    kVariable,  // $name or $
    kConstant,
    kEnd,
  };

  Kind kind = Kind::kEnd;
  std::string_view text;  // As written; it points into the source.
  Value constant;
  int line = 0;
  bool after_space = false;
};

// Comments leave no tokens, and the last token is a kEnd. `name` is for errors.
Result<std::vector<Token>> Tokenize(std::string_view name, std::string_view source);

}  // namespace velmor::templates
