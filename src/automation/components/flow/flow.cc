/*
 * The routing kinds leave the payload's value alone and set on it one flow type and one target.
 * The conditional kinds do so only when their expression is true, and a kind without a target
 * passes the payload through. The plug-in kind instead runs an action itself and returns that
 * action's outcome.
 */
#include "automation/components/flow/flow.h"

#include "automation/web/component_requests.h"
#include "base/embedded.h"

namespace velmor {
EmbeddedFiles FlowFiles();
}

namespace velmor::action {
namespace {

// These kinds only write a directive into the payload; the engine does the routing.

template <FlowType kType>
Outcome Route(Helper& helper, Payload& input) {
  const std::string target = helper.GetProperties().GetStringDefault("ActionId");
  if (!target.empty()) input.SetFlow(kType, target);
  return input;
}

template <FlowType kType>
Outcome RouteIf(Helper& helper, Payload& input) {
  const Properties& properties = helper.GetProperties();
  // Only kGoto, registered as "If", targets a component; the others, "GoTo" with its kJump among
  // them, target an action.
  const std::string target =
      properties.GetStringDefault(kType == FlowType::kGoto ? "ComponentId" : "ActionId");
  const std::string condition = properties.GetStringDefault("Expr");
  // A missing condition means no routing, not "true". An expression without a target is never
  // compiled, so its syntax errors go unseen.
  if (target.empty() || condition.empty()) return input;

  const auto expression = TRY(helper.NewExpression(condition), "failed to expression");
  if (TRY(helper.EvalBool(expression, &input), "failed to eval expression")) {
    input.SetFlow(kType, target);
  }
  return input;
}

// Runs a plug-in's action, which finds this component's properties as its "tp".
Outcome PluginAcs(Helper& helper, Payload& input) {
  Properties properties = helper.GetProperties();
  const std::string plugin = properties.GetStringDefault(".ActionId");
  const std::string replacement = properties.GetStringDefault("ActionId");
  if (plugin.empty()) return input;

  // Presence decides, not content: an empty "OAuth2ClientID" asks for a token too, and a failure
  // there ends the component before the action runs.
  if (properties.GetMap().Find("OAuth2ClientID") != nullptr) {
    const web::OAuth2Token token = TRY(web::GetOAuth2Token(helper), "failed to get oauth2 token");
    properties.Set("OAuth2AccessToken", token.access_token);
    properties.Set("OAuth2TokenType", token.token_type);
    properties.Set("OAuth2RefreshToken", token.refresh_token);
    properties.Set("OAuth2Expiry", token.expiry.IsZero() ? "" : FormatRfc3339(token.expiry));
  }
  // Both names have been read by now; they are removed so that the plug-in does not find them in
  // its "tp".
  properties.Delete(".ActionId");
  properties.Delete("ActionId");

  Payload copy = input;
  RunVariables variables{.trigger_properties = std::move(properties)};
  // "ActionId" can override the plug-in's name but not stand in for it: with ".ActionId" empty,
  // the function has already returned.
  return TRY(helper.CallAction(replacement.empty() ? plugin : replacement, copy, variables),
             "failed to call action");
}

}  // namespace

Family FlowFamily() {
  return {
      .kinds =
          {
              {"Call", Route<FlowType::kCall>},
              {"CallIf", RouteIf<FlowType::kCall>},
              {"GoTo", Route<FlowType::kJump>},
              {"GoToIf", RouteIf<FlowType::kJump>},
              {"If", RouteIf<FlowType::kGoto>},
              {"Parallel", Route<FlowType::kParallel>},
              {"ParallelIf", RouteIf<FlowType::kParallel>},
              {"PluginACS",
               PluginAcs,
               {"OAuth2ClientSecret", "OAuth2AccessToken", "OAuth2RefreshToken"}},
          },
      .specification = FlowFiles().front().content,
  };
}

}  // namespace velmor::action
