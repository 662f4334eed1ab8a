#include "devices/video/api/routes.h"

#include "devices/video/api/camera_routes.h"
#include "devices/video/api/inference_routes.h"
#include "devices/video/api/replies.h"
#include "devices/video/api/virtual_camera_routes.h"
#include "platform/rest/health.h"

namespace velmor::video {

http::Router VideoRoutes(App& app) {
  http::Router router;
  router.Use(ErrorReplies());
  router.Get("/health", ServeHealth);
  AddVirtualCameraRoutes(router, app);
  AddEntryRoutes(router, app.Entries());
  const CameraRouteTargets cameras{app.Cameras(), app.Settings(), app.Entries(), app.Operations()};
  AddCameraRoutes(router, cameras);
  AddCaptureRoutes(router, cameras);
  AddInferenceRoutes(router, app);
  return router;
}

}  // namespace velmor::video
