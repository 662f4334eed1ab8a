#include "devices/video/api/routes.h"

#include "devices/video/api/camera_routes.h"
#include "devices/video/api/replies.h"
#include "platform/rest/health.h"

namespace velmor::video {

http::Router VideoRoutes(App& app) {
  http::Router router;
  router.Use(ErrorReplies());
  router.Get("/health", ServeHealth);
  AddEntryRoutes(router, app.Entries());
  const CameraRouteTargets cameras{app.Cameras(), app.Settings(), app.Entries(), app.Operations()};
  AddCameraRoutes(router, cameras);
  AddCaptureRoutes(router, cameras);
  return router;
}

}  // namespace velmor::video
