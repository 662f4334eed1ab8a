// The routes of the hub software's install and repair under "/api".

#pragma once

#include "net/http/router.h"
#include "services/admin/access/access.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/software/install.h"

namespace velmor::admin {

// What the routes use; it outlives them.
struct SoftwareRoutes {
  const Access& access;
  AsyncCommandState& commands;
  SoftwareInstaller& installer;
  // Ends when the service stops; a foreground install then answers at once.
  Context stopping;
};

// POST "/api/installLoomix" and "/api/recoverLoomix".
void AddSoftwareRoutes(http::Router& api, const SoftwareRoutes& routes);

}  // namespace velmor::admin
