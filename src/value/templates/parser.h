// Reads the source of a template into a tree.

#pragma once

#include <string_view>

#include "base/result.h"
#include "value/templates/tree.h"

namespace velmor::templates {

// Besides the syntax, this checks that every function exists and every variable is declared.
Result<Tree> ParseTree(std::string_view name, std::string_view source);

}  // namespace velmor::templates
