// The routes of the hub's sound outputs, for administrators: GET "/audioDevices", POST
// "/audioDevices/use" and POST "/audioDevices/test". Failures are answered with the bare message
// under their status: 404 for an output that is not there, 500 for the rest.

#pragma once

#include <functional>

#include "base/context.h"
#include "net/http/router.h"
#include "services/admin/access/access.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/host/host_command.h"

namespace velmor::admin {

struct AudioRoutes {
  const Access& access;
  // Whose one-command flag a change of the default output takes, since it restarts a container.
  AsyncCommandState& commands;
  // Restarts the action manager, which plays the sounds of actions on the default output, and
  // releases `flag` once the restart has ended.
  std::function<HostCommandResult(const Context& context, CommandFlag flag)> restart_action_manager;
};

// `routes` outlives the router.
void AddAudioRoutes(http::Router& api, const AudioRoutes& routes);

}  // namespace velmor::admin
