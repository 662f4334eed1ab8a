// The coordinator's routes for its managed hubs: listing, registering, changing and removing them,
// the registration of nodes and the activation of hubs, the hubs' minute status reports, their
// ledger and access settings, and the general registry of servers with its certificates.

#pragma once

#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/hubs/managed_hubs.h"
#include "services/admin/sessions/authentication.h"

namespace velmor::admin {

// What the handlers share; it outlives the routes.
struct HubApi {
  ServiceContext& service;
  Authentication& authentication;
  ManagedHubs& hubs;
};

void AddManagedHubRoutes(http::Router& api, HubApi& hubs);
void AddNodeRoutes(http::Router& api, HubApi& hubs);
void AddHubSettingsRoutes(http::Router& api, HubApi& hubs);
void AddServerRoutes(http::Router& api, HubApi& hubs);

// The caller of a route that answers directly, or the bare 401 "Not logged in" or 403 "operation
// not allowed" that refuses it. Without `right` any signed-in user passes.
Gated RequireDirect(HubApi& hubs, const http::Request& request,
                    bool (User::*right)() const = nullptr);

// The caller's hub ID, for a hub account, must be among its bindings.
bool IsOwnHub(const User& caller, std::string_view hub_id);

}  // namespace velmor::admin
