// The routes of the host's system: power off, reboot and factory reset, the host name, the clock
// and time zone, SSH and the developer settings. Their failures are bare replies: the status with
// the message alone; the gates refuse in the envelope. Every accepted change of the time zone, SSH
// or the developer settings restarts the host a moment after the reply, as they take effect only
// then.

#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "net/http/router.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/access/access.h"
#include "services/admin/modes/modes.h"

namespace velmor::admin {

// What the routes use; everything outlives them.
struct SystemRoutes {
  const Access& access;
  const ServiceModes& modes;
  // The service's settings record, which a factory reset removes.
  std::string settings_record_path;
  // Restarts the host a few seconds later; returns at once.
  std::function<void()> start_reboot;
  // Forgets every Bluetooth device, for a factory reset.
  std::function<void(const Context& context)> reset_bluetooth;
  // Forgets the recorded backup archive and removes the record's file, for a factory reset.
  std::function<void()> forget_backup;
  // Brings the service's own managed hub up to date after the host name changed.
  std::function<Status(const Context& context)> refresh_own_hub;
  // Runs a change of the host name, which takes several files and the running host, to its end
  // whether or not the client waits.
  MaintenanceJobs& jobs;
};

// Registers the routes of every host, and on a hub those of the hub alone.
void AddSystemRoutes(http::Router& api, const SystemRoutes& routes);

}  // namespace velmor::admin
