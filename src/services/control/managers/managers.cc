/*
 * Puts the fixed calls to the action, trigger and video managers on top of ServiceClient. Most
 * only need an accepted status and drop the body; RunAction also reads error replies, and
 * AnnounceChange decides which failures matter.
 */
#include "services/control/managers/managers.h"

#include <cerrno>

namespace velmor::control {

Result<ExecuteActionResult> ActionClient::RunAction(const Context& context,
                                                    const ExecuteAction& run) const {
  const std::string body = TRY(json::Encode(run));
  // Send instead of Call, because Call would turn a 400 into an error and lose the body. With
  // Send, {"success": false, "err": "broken"} is decoded as a result under any status.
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

Status ActionClient::AnnounceChange(const Context& context) const {
  const Status cleared = ClearCache(context);
  // Refused at once: nothing listens, and what starts to listen will read the files anew.
  if (cleared || ErrorNumber(cleared.error()) == ECONNREFUSED) return {};
  // Other failures, such as a time-out or an error status, can come from a manager that is running
  // with its old caches, so the caller must hear of them.
  LogClientError(installation::kActionManager.id, "clear cache", cleared.error());
  return Errorf(kErrCachesKept,
                "stored, but the action manager still runs what it had loaded, for it could not "
                "clear its caches: {}",
                cleared.error());
}

Status TriggerClient::ReloadTriggers(const Context& context) const {
  TRY(Call(context, {.path = "/triggers/reload"}));
  return {};
}

Status VideoClient::PostEvent(const Context& context, const VideoEvent& event) const {
  const std::string body = TRY(json::Encode(event));
  // The body is empty or of no interest here; what counts is a status from 200 to 399.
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
