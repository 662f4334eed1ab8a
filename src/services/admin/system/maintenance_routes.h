// The routes of the hub's upkeep under "/api": the auto shutdown (on a hub), the Zigbee dongle's
// firmware, the proxy settings that every manager uses, and the support-log download.

#pragma once

#include <functional>

#include "net/http/router.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/access/access.h"
#include "services/admin/containers/async_command.h"

namespace velmor::admin {

// What the routes use; it outlives them.
struct MaintenanceRoutes {
  const Access& access;
  AsyncCommandState& commands;
  bool on_hub = false;
  // Lets the clients of the main coordinator and of the cloud account service go, so that their
  // next calls follow new proxy settings.
  std::function<void()> drop_outside_clients;
  // Restarts the hub software's containers, so that every manager reads new proxy settings.
  std::function<Status(const Context&)> restart_loomix;
  // Run the firmware flash and the proxy change to their ends, whether or not the client waits.
  MaintenanceJobs& jobs;
};

// GET "/api/getAutoShutdownConfig" and POST "/api/setAutoShutdownConfig" on a hub; GET
// "/api/getZigbeeVersions", "/api/updateZigbeeFirmware", "/api/getProxyProperties" and
// "/api/downloadSupportLog", and POST "/api/setProxyProperties".
void AddMaintenanceRoutes(http::Router& api, const MaintenanceRoutes& routes);

}  // namespace velmor::admin
