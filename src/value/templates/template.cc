/*
 * Parses a source once into a constant tree that copies of the template share and rendering only
 * reads, which lets one template be rendered repeatedly.
 */
#include "value/templates/template.h"

#include "value/templates/parser.h"
#include "value/templates/renderer.h"

namespace velmor::templates {

Result<Template> Template::Parse(std::string_view name, std::string_view source) {
  return Template(std::make_shared<const Tree>(TRY(ParseTree(name, source))));
}

Result<std::string> Template::Render(const Context& context, const Value& data,
                                     Syntax syntax) const {
  return RenderTree(context, *tree_, data, syntax);
}

}  // namespace velmor::templates
