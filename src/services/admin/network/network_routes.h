// The routes of the hub's network: the interface and its settings, the Wi-Fi country and the
// networks in reach on every hub; LTE mode, the services open on the LTE link, the connection and
// the APNs on the second generation. Every accepted change of the interface, the country or the LTE
// configuration restarts the hub a moment after the reply, as these settings take effect only then.

#pragma once

#include <functional>

#include "net/http/router.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/access/access.h"
#include "services/admin/modes/modes.h"
#include "services/admin/network/access_point_names.h"
#include "services/admin/network/interfaces.h"
#include "services/admin/network/lte.h"
#include "services/admin/network/wifi.h"

namespace velmor::admin {

// What the routes use; everything outlives them.
struct NetworkRouteContext {
  const Access& access;
  const ServiceModes& modes;
  NetworkInterfaces& interfaces;
  const WiFiRadio& radio;
  // On a second-generation hub only; null elsewhere.
  LTELink* lte = nullptr;
  AccessPointNames* apns = nullptr;
  // Runs the changes that take several steps on the host (the Wi-Fi client, the LTE mode and its
  // firewall), to their end whether or not the client waits.
  MaintenanceJobs& jobs;
  // Restarts the host a few seconds later; returns at once.
  std::function<void()> start_reboot;
};

// Registers the hub's routes, and the LTE and APN routes when `context.lte` and `context.apns` are
// given.
void AddNetworkRoutes(http::Router& api, const NetworkRouteContext& context);

}  // namespace velmor::admin
