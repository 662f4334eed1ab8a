#include "services/control/managers/managers.h"

namespace velmor::control {

Result<ExecuteActionResult> ActionClient::RunAction(const Context& context,
                                                    const ExecuteAction& run) const {
  const std::string body = TRY(json::Encode(run));
  const Result<http::Reply> reply = Send(context, {"POST", "/action", body});
  Result<ExecuteActionResult> result =
      reply ? ParseReply<ExecuteActionResult>(reply->body, "ActionExecutionResult") : reply.error();
  if (!result) LogClientError(installation::kActionManager.id, "run action", result.error());
  return result;
}

Status ActionClient::ClearCache(const Context& context) const {
  TRY(Call(context, {.path = "/actions/clear"}));
  return {};
}

Status TriggerClient::ReloadTriggers(const Context& context) const {
  TRY(Call(context, {.path = "/triggers/reload"}));
  return {};
}

Status VideoClient::PostEvent(const Context& context, const VideoEvent& event) const {
  const std::string body = TRY(json::Encode(event));
  TRY(Call(context, {"POST", "/events", body}));
  return {};
}

Managers::Managers(const Configuration& config)
    : trigger(config.trigger_manager.address),
      action(config.action_manager.address),
      serial_port(config.serial_port_manager),
      bluetooth(config.bluetooth_manager),
      video(config.video_manager),
      ivar(config.ivar_manager),
      mqtt(config.mqtt_manager),
      app_service(config.app_service) {}

}  // namespace velmor::control
