#include "devices/video/api/routes.h"

#include "devices/video/api/camera_routes.h"
#include "devices/video/api/inference_routes.h"
#include "devices/video/api/replies.h"
#include "devices/video/api/virtual_camera_routes.h"
#include "platform/rest/health.h"

namespace velmor::video {

http::Router VideoRoutes(App& app) {
  // A USB camera's identifier holds its serial number, in which a "/" is the camera's to choose:
  // the path is matched with its escapes, so that "%2F" stays within the identifier.
  http::Router router({.match_raw_path = true});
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
