#include "devices/analytics/routes.h"

#include "devices/analytics/data_kinds.h"
#include "devices/analytics/summaries.h"
#include "devices/common/api/replies.h"
#include "platform/rest/health.h"

namespace velmor::analytics {

http::Router AnalyticsRoutes(const RouteTargets& targets) {
  http::Router router;
  // For what no route answers itself, such as a body past its bound.
  router.Use(devices::ErrorReplies());
  router.Get("/health", ServeHealth);
  router.Get("/datakinds", [](http::Request&) {
    return devices::Reply(std::vector(DataKinds().begin(), DataKinds().end()));
  });
  router.Get("/summary/devices",
             [&registry = targets.registry](http::Request&) -> Result<http::Response> {
               return devices::Reply(TRY(DeviceSummaries(registry)));
             });
  AddEventRoutes(router, targets.events);
  AddServerRoutes(router, targets.registry);
  AddCameraRoutes(router, targets.registry);
  AddVirtualServerRoutes(router, targets.virtual_servers);
  return router;
}

}  // namespace velmor::analytics
