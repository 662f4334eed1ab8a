// The coordinator's managed hubs as a feature of the service: their routes, with those of node
// registration, status reports, per-hub settings, the server registry and business calendars.

#pragma once

#include "services/admin/features.h"
#include "services/admin/hubs/managed_hubs.h"
#include "services/admin/sessions/authentication.h"

namespace velmor::admin {

Feature HubsFeature();

// The managed hubs of the running service, once the feature has its store and keys; null before,
// or when they could not be had. Features that come later in the table share them.
ManagedHubs* RunningManagedHubs();
// Who is signed in, as the hubs' routes learn it; null as above.
Authentication* RunningAuthentication();

}  // namespace velmor::admin
