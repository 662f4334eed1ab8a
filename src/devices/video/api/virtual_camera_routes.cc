/*
 * Registers the routes that list and bind cameras, built mostly from the shared device helpers.
 * The handlers hold the App by reference and ask it anew at each request, so their answers follow
 * its current state.
 */
#include "devices/video/api/virtual_camera_routes.h"

#include "devices/common/api/replies.h"
#include "devices/common/api/routes.h"
#include "devices/common/summary.h"

namespace velmor::video {
namespace {

Result<http::Response> ListDeviceSummaries(App& app, http::Request& /*request*/) {
  // Read once before the loop, so all summaries rest on the same list of bindings. A store that
  // fails ends the request here with its error, not with cameras that seem to be unbound.
  const std::vector<devices::BindingPlace> places = TRY(app.Bindings().GetStore().GetPlaces());
  std::vector<devices::DeviceSummary> summaries;
  for (const CameraPointer& camera : app.Cameras().GetCameras()) {
    const CameraInformation info = camera->Info();
    summaries.push_back({.id = info.device_id,
                         .name = info.name,
                         .device_type = "Camera",
                         .layouts = devices::LayoutsOf(info.device_id, places)});
  }
  return devices::Reply(summaries);
}

}  // namespace

void AddVirtualCameraRoutes(http::Router router, App& app) {
  devices::AddDataKindRoutes(router, [&app] { return app.ModelOps().DataKindsSupported(); });
  router.Get("/summary/devices",
             [&app](http::Request& request) { return ListDeviceSummaries(app, request); });
  // The control manager sends neither the binding's id in a change nor several changes at once.
  devices::AddBindingRoutes(router, app.Bindings(),
                            {.put_repeats_id = false, .serve_patch = false});
  router.Get("/tpus", [&app](http::Request& /*request*/) {
    return devices::Reply(app.ModelOps().GetEdgeTpus());
  });
}

}  // namespace velmor::video
