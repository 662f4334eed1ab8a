#include "automation/commands/action_server/runner.h"

#include "base/text.h"
#include "value/convert.h"
#include "value/json.h"
#include "value/structure.h"

namespace velmor::commands {

Result<action::RunRequest> ParseRunRequest(std::string_view body, std::string_view stored_action) {
  action::RunRequest request{.action = {.action_id = std::string(stored_action)}};
  if (body.empty() && !stored_action.empty()) return request;

  // Not a record: keys count in exactly this spelling, and a member of any kind is put up with.
  const Value members = TRY(json::Decode<Object>(body));
  if (stored_action.empty()) {
    const Value& definition = members["actiondef"];
    request.action = {val::String(members["action"]), val::Binary(definition)};
    if (request.action.action_id.empty() && definition.IsNull()) return Error("api: no action");
  }
  request.input = action::NewPayloadCv(action::Properties::Of(members["in"]));
  request.variables.trigger_properties = action::Properties::Of(members["tp"]);
  request.variables.trigger_values = action::Properties::Of(members["tv"]);
  return request;
}

Result<RunResult> Runner::Run(const Context& context, action::RunRequest request) const {
  const std::string name = Quote(request.action.action_id);
  action::RunResponse response = engine_.Run(context, std::move(request));
  if (!response.out) {
    return response.out.error().Wrap("action: {}", name).With(ExecutionError(response.id));
  }

  logger_.Info("action executed: {}", name);
  // The sets are let go of first, so that normalising changes the only handles to their maps
  // rather than copies.
  Value out = *response.out ? (*response.out)->variables.GetMap() : Value();
  Value trigger_values = response.variables.trigger_values.GetMap();
  response.out->reset();
  response.variables.trigger_values = {};
  return RunResult{.id = std::move(response.id),
                   .out = val::NormalizeJsonValue(std::move(out)),
                   .trigger_values = val::NormalizeJsonValue(std::move(trigger_values))};
}

Result<std::string> Runner::Start(action::RunRequest request) const {
  return engine_.Start(std::move(request));
}

}  // namespace velmor::commands
