// The routes that set up the coordinator side of the service: whether it has been initialised,
// the acknowledgement of its initialisation, and joining and leaving a main coordinator as a node.

#pragma once

#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/federation/node_registration.h"

namespace velmor::admin {

// `service` and `link` outlive the routes.
void AddCoordinatorSetupRoutes(http::Router& api, ServiceContext& service, NodeLink& link);

}  // namespace velmor::admin
