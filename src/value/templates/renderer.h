// Runs a parsed template over its data.

#pragma once

#include "value/templates/template.h"
#include "value/templates/tree.h"

namespace velmor::templates {

Result<std::string> RenderTree(const Context& context, const Tree& tree, const Value& data,
                               Syntax syntax);

}  // namespace velmor::templates
