// The routes through which the control manager binds cameras to its layout: the virtual cameras
// at "/virtuals", the data kinds at "/datakinds", the cameras with the places of their bindings at
// "/summary/devices", and the Edge TPU accelerators at "/tpus".

#pragma once

#include "devices/video/app/app.h"
#include "net/http/router.h"

namespace velmor::video {

// `app` must outlive the router. The routes go behind the video manager's error replies.
void AddVirtualCameraRoutes(http::Router router, App& app);

}  // namespace velmor::video
