// The grammar of the expression language.

#pragma once

#include <string_view>

#include "value/expression/expression.h"
#include "value/expression/term.h"

namespace velmor::expression {

// Compiles the whole of `text`, with the functions of `language`.
Result<Term> Parse(std::string_view text, const Language& language);

}  // namespace velmor::expression
