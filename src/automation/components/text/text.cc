#include "automation/components/text/text.h"

#include "base/embedded.h"
#include "base/text.h"
#include "value/templates/template.h"

namespace velmor {
EmbeddedFiles TextFiles();
}

namespace velmor::action {
namespace {

Outcome Template(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  const std::string syntax =
      TRY(properties.GetStringRequired("Syntax", InIgnoreCase({"text", "html"})));
  const std::string source = TRY(properties.GetStringRequired("Template"));

  const templates::Template parsed =
      TRY(templates::Template::Parse("template", source), "failed to template");
  const templates::Syntax output =
      EqualsIgnoreCase(syntax, "html") ? templates::Syntax::kHtml : templates::Syntax::kText;
  return NewPayload(TRY(parsed.Render(helper.GetContext(), helper.VariableSet(&input), output),
                        "failed to template"));
}

}  // namespace

Family TextFamily() {
  return {.kinds = {{"Template", Template}}, .specification = TextFiles().front().content};
}

}  // namespace velmor::action
