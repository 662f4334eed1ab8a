// Templates: text with actions in double braces, which insert values, decide and repeat.
// docs/templates.md describes the language.
//
//   const Template greeting = TRY(Template::Parse("greeting", "Hello, {{.Name}}!"));
//   const std::string text = TRY(greeting.Render(context, Object{{"Name", "hall"}}));

#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "value/value.h"

namespace velmor::templates {

struct Tree;

enum class Syntax {
  kText,
  kHtml,  // Each inserted value is escaped for its place in the document.
};

// Immutable and cheap to copy; any number of threads may render it at once. Errors read
// "template: <name>:<line>: <reason>".
class Template {
 public:
  static Result<Template> Parse(std::string_view name, std::string_view source);

  // `data` is the dot. Loops stop when the context ends.
  Result<std::string> Render(const Context& context, const Value& data,
                             Syntax syntax = Syntax::kText) const;

 private:
  explicit Template(std::shared_ptr<const Tree> tree) : tree_(std::move(tree)) {}

  std::shared_ptr<const Tree> tree_;
};

}  // namespace velmor::templates
