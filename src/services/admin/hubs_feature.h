// The coordinator's managed hubs as a feature of the service: their routes, with those of node
// registration, status reports, per-hub settings, the server registry and business calendars.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature HubsFeature();

}  // namespace velmor::admin
