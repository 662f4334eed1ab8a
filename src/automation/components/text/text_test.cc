#include "automation/components/text/text.h"

#include "automation/engine/engine_testing.h"

namespace velmor::action {
namespace {

TEST(TemplateComponentTest, RendersTheVariablesInTheChosenSyntax) {
  TestEngine engine(TextFamily().kinds);
  const auto render = [&engine](std::string_view syntax, std::string_view source) {
    return engine.Run("Template", {{"Syntax", syntax}, {"Template", source}}, "a<b");
  };

  EXPECT_EQ(MUST(render("text", "{{.cp.Syntax}}: {{.cv.Payload}}")), "text: a<b");
  EXPECT_EQ(MUST(render("HTML", "<p>{{.cv.Payload}}</p>")), "<p>a&lt;b</p>");

  EXPECT_EQ(ErrorText(render("xml", "x")),
            "component: Template: property \"Syntax\": the value must be valid value");
  EXPECT_EQ(ErrorText(render("text", "")),
            "component: Template: property \"Template\": the value must be not empty");
  EXPECT_EQ(ErrorText(render("text", "{{.cv")),
            "component: Template: failed to template: template: template:1: unclosed action");
}

}  // namespace
}  // namespace velmor::action
