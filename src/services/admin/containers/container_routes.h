// The routes of the hub's containers and of the long commands' progress, under "/api".

#pragma once

#include <functional>
#include <optional>

#include "net/http/router.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/access/access.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/containers/containers.h"
#include "services/admin/managers/control_manager.h"
#include "services/admin/modes/modes.h"
#include "value/record.h"

namespace velmor::admin {

// What the routes use; it outlives them.
struct ContainerRoutesContext {
  const Access& access;
  // Whether the service's databases are open; a backup or restore closes them for a while.
  std::function<bool()> databases_open;
  const ServiceModes& modes;
  AsyncCommandState& commands;
  HubContainers& containers;
  const ControlManagerClient& control;
  MaintenanceJobs& jobs;
};

// The kind of maintenance job that stops, starts or restarts containers.
inline constexpr std::string_view kContainersJob = "containers";

// The reply of a route that starts a background command: its identifier, which the progress
// routes take.
struct PidResponse {
  int64_t pid = 0;

  static constexpr auto kFields = Fields(Field("pid", &PidResponse::pid));
};

// Takes the one-command flag for a route that stops, starts or restarts containers, after its
// gate and its checks of the body and before it changes anything. When another command holds it,
// `busy` gets the bare 403 "operation not allowed", logged as "other docker operation on going".
std::optional<CommandFlag> MarkDockerCmdRunning(AsyncCommandState& commands, http::Response& busy);

// The reply to a route whose maintenance job did not start since one of its kind is under way:
// the bare 403 "operation not allowed", logged as "other <kind> operation on going".
http::Response JobRunningReply(std::string_view kind);

// Runs the host command of `work` as the maintenance job `kind`, and gives what it gave, or the
// job's refusal or the waiter's error with no output.
HostCommandResult RunHostJob(MaintenanceJobs& jobs, const Context& waiter, std::string_view kind,
                             std::function<HostCommandResult(const Context& context)> work);

// GET "/api/listVersions", GET "/api/getLoomixCoordinatorStatus", POST "/api/getInstallProgress",
// POST "/api/getAsyncAPIProgress", GET "/api/restartLoomix" and POST "/api/controlLoomix".
void AddContainerRoutes(http::Router& api, const ContainerRoutesContext& context);

}  // namespace velmor::admin
