// The REST API of the video-analytics server manager: health, data kinds and device summaries, the
// event routes of servers and cameras, and the registry and virtual-server routes that the control
// manager calls. None asks for authentication: servers and cameras post as they are set up to.

#pragma once

#include "devices/analytics/events.h"
#include "devices/analytics/registry.h"
#include "devices/analytics/virtual_servers.h"
#include "net/http/router.h"

namespace velmor::analytics {

struct RouteTargets {
  Registry& registry;
  VirtualServers& virtual_servers;
  EventIntake& events;
};

// The targets must outlive the router. Routes are matched in their order, so a path that the
// routes of "/ivar/internal" do not take goes on to those of "/{type}/internal".
http::Router AnalyticsRoutes(const RouteTargets& targets);

void AddEventRoutes(http::Router& router, EventIntake& events);
void AddServerRoutes(http::Router& router, Registry& registry);
void AddCameraRoutes(http::Router& router, Registry& registry);
void AddVirtualServerRoutes(http::Router& router, VirtualServers& virtual_servers);

}  // namespace velmor::analytics
