// The features that stand on the service's core: sign-in and users, the hub appliance, its
// software, the coordinator's federation and readings. Each is one entry of the table that
// Features() gives, and adds what it needs through these hooks, in this order at start-up: its
// tables and the work after each opening of the store, its sign-in checks, a step of the start,
// its routes and its jobs. An empty hook adds nothing. Once the service has stopped serving, the
// features are stopped in the reverse order of the table.

#pragma once

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <thread>

#include "base/fair_seats.h"
#include "net/http/router.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/access/access.h"
#include "services/admin/cloud/cloud_account.h"
#include "services/admin/configuration.h"
#include "services/admin/federation/main_coordinator.h"
#include "services/admin/federation/main_coordinator_proxy.h"
#include "services/admin/jobs/jobs.h"
#include "services/admin/modes/modes.h"
#include "services/admin/proxies/relays.h"
#include "services/admin/store/store.h"
#include "services/admin/web/https_registry.h"
#include "value/value.h"

namespace velmor::admin {

// How many password checks and hashes of one client may wait for a seat: more than a person signs
// in with, or changes passwords with, from one place at once.
inline constexpr size_t kWaitingChecksOfOneClient = 16;

// What the core has made by the time the features start; it outlives them.
struct ServiceContext {
  const StartupSettings& settings;
  ServiceModes& modes;
  SettingsRecord& record;
  Store& store;
  Access& access;
  ProxyController& proxies;
  HttpsRegistry& registry;
  CloudAccountClient& cloud;
  MainCoordinatorClient& main_coordinator;
  // The maintenance on the host that requests start (container restarts, the firmware flash, the
  // certificates): it runs to its end whether or not the client waits, one of a kind at a time.
  MaintenanceJobs& maintenance;
  // Ends when the service is asked to stop, before its listeners stop: a request that waits for
  // work that outlasts it answers within the requests' grace.
  Context stopping;
  // Creates or refreshes this service's own managed hub after a change of the host name, the
  // ACME certificate or the stored data; `old_hub_id` is the hub ID before a restore. Set by the
  // federation feature; until then it does nothing.
  std::function<Status(const Context& context, std::string_view old_hub_id)>
      update_local_managed_hub = [](const Context&, std::string_view) -> Status { return {}; };
  // Stops serving and ends the service with `error`, as a failed start ends it: for what it cannot
  // run on without, such as a store that does not open again after a backup or restore.
  std::function<void(Error error)> end_service = [](const Error&) {};

  // After a change of the hub's proxy settings: the clients of the cloud account service and of
  // the main coordinator are made again, on the new settings, at their next call.
  void ProxySettingsChanged() {
    cloud.DropClients();
    main_coordinator.DropClients();
  }

  // The main coordinator that requests are forwarded to: empty on a main coordinator, and on a node
  // that is registered with none.
  std::string MainCoordinatorHost() const {
    return record.Role() == kRoleMain ? std::string() : modes.MainCoordinator();
  }

  // The main coordinator's answer to `request`, passed on as ProxyMainCoordinator() does; none
  // where this service answers the request itself.
  std::optional<http::Response> ForwardToMainCoordinator(
      http::Request& request, ForwardScope scope = ForwardScope::kOrganization) {
    return ProxyMainCoordinator(request, main_coordinator, access, MainCoordinatorHost(), scope);
  }
};

// A feature's start failed in a way that the service cannot run with.
inline constexpr ErrorKind kErrStartStops{"the start cannot go on"};

struct Feature {
  std::string_view name;
  std::function<StoreExtension()> store;
  // A failure stops the start: the service does not run without what the feature needs to sign
  // people in.
  std::function<Status(Access& access, ServiceContext& service)> access;
  // A failure is logged, and the start goes on; one of the kind kErrStartStops stops the start.
  std::function<Status(ServiceContext& service)> start;
  // Under "/api", behind the service's chain; a route that conflicts with another stops the start.
  std::function<void(http::Router& api, ServiceContext& service)> routes;
  std::function<Status(JobTable& jobs, ServiceContext& service)> jobs;
  // Adds to the build information that a visitor who is not signed in gets on a host that is no
  // hub: the progress and status of the coordinator's containers. What it asks of the host ends
  // with `request`, the context of the visitor's request.
  std::function<void(const Context& request, Object& info, ServiceContext& service)>
      visitor_build_info;
  // Cancels and joins the feature's tasks and lets go of everything it made, so that nothing of it
  // runs when the service's core closes or the process exits. Called once, after the listeners and
  // the jobs have ended, also for a feature whose start failed or never came.
  std::function<void(ServiceContext& service)> stop;
};

// The table of features, in the order in which they are brought up.
std::span<const Feature> Features();

}  // namespace velmor::admin
