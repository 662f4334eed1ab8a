/*
 * Runs the flow kinds on a test engine and judges the routing by the payload that comes out and by
 * a variable that the called action sets. One test drives a table of properties through an action
 * of three components; the other checks what a plug-in receives and how its failures are worded.
 */
#include "automation/components/flow/flow.h"

#include <gmock/gmock.h>

#include "automation/engine/engine_testing.h"
#include "platform/installation/keys.h"

namespace velmor::action {
namespace {

TEST(FlowTest, RoutesOnlyWithATargetAndATrueCondition) {
  TestEngine engine(FlowFamily().kinds);
  // "Other" leaves two traces: it appends " other" to the payload and sets av.ran, so the table
  // can tell that it ran even where its payload is dropped.
  engine.Install("doverin/actions/Other.acs", R"(
Components:
- Kind: Pass
  PreMappings: [{Output: cv.Payload, Expr: "cv.Payload + ' other'"}, {Output: av.ran, Expr: 'true'}]
)");
  // The component under test comes first, then one that appends " next", then an idle one with the
  // Id "end". So "in other next" means that the call came back, "in other" that the jump did not,
  // "in next" with other_ran that "Parallel" discarded the action's payload, and a bare "in" that
  // "If" skipped the middle component.
  const struct {
    std::string_view kind;
    std::string_view properties;
    std::string_view expected;
    bool other_ran;
  } cases[] = {
      {"Call", "ActionId: Other", "in other next", true},
      {"Call", "", "in next", false},
      {"CallIf", "ActionId: Other, Expr: '2'", "in other next", true},
      {"CallIf", "ActionId: Other, Expr: '0'", "in next", false},
      {"CallIf", "ActionId: Other", "in next", false},
      {"GoTo", "ActionId: Other", "in other", true},
      {"GoToIf", "ActionId: Other, Expr: cv.Payload == 'in'", "in other", true},
      {"Parallel", "ActionId: Other", "in next", true},
      {"ParallelIf", "Expr: '(('", "in next", false},
      {"If", "ComponentId: end, Expr: 'true'", "in", false},
  };
  for (const auto& [kind, properties, expected, other_ran] : cases) {
    SCOPED_TRACE(fmt::format("{} {}", kind, properties));
    const RunResponse response = engine.RunAction(fmt::format(R"(
Components:
- {{Kind: {}, Properties: {{{}}}}}
- {{Kind: Pass, PreMappings: [{{Output: cv.Payload, Expr: "cv.Payload + ' next'"}}]}}
- {{Kind: Pass, Id: end}}
)",
                                                              kind, properties),
                                                  "in");
    EXPECT_EQ(MUST(DataOf(response)), expected);
    EXPECT_EQ(response.variables.action_variables.IsExist("ran"), other_ran);
  }

  // Numbers pass as conditions in the table above, '2' as true and '0' as false. A result that is
  // no condition fails the component instead of counting as false.
  EXPECT_THAT(ErrorText(engine.Run("If", {{"ComponentId", "x"}, {"Expr", "cv"}})),
              testing::StartsWith("component: If: failed to eval expression: expected bool"));
}

TEST(FlowTest, APluginGetsThePropertiesAndATokenAsTriggerProperties) {
  TestEngine engine(FlowFamily().kinds);
  engine.Install("doverin/plugin/acs/echo/echo.acs",
                 "Components: [{Kind: Pass, PreMappings: [{Output: cv.Payload, Expr: tp}]}]");
  // The token is stored encrypted and expected back in the clear. No expiry is stored, so the
  // plug-in gets an empty string for it.
  const std::string action = fmt::format(
      "Components: [{{Kind: 'acs#echo', Properties: {{OAuth2ClientID: id, OAuth2AccessToken: "
      "'{}'}}}}]",
      MUST(installation::EncryptPassword("token")));

  // The plug-in returns its whole "tp", so this equality also shows that ".ActionId" did not reach
  // it.
  EXPECT_EQ(MUST(DataOf(engine.RunAction(action))), Value(Object{{"OAuth2ClientID", "id"},
                                                                 {"OAuth2AccessToken", "token"},
                                                                 {"OAuth2TokenType", ""},
                                                                 {"OAuth2RefreshToken", ""},
                                                                 {"OAuth2Expiry", ""}}));
  EXPECT_THAT(
      ErrorText(engine.Run("PluginACS", {{".ActionId", "acs#missing"}})),
      testing::StartsWith("component: PluginACS: failed to call action: failed to execute"));
  // Without a stored token there is nothing to run the plug-in with.
  EXPECT_THAT(
      ErrorText(engine.Run("PluginACS", {{".ActionId", "acs#echo"}, {"OAuth2ClientID", "id"}})),
      testing::StartsWith("component: PluginACS: failed to get oauth2 token: "));
}

}  // namespace
}  // namespace velmor::action
