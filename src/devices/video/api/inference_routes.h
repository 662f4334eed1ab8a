// The inference protocol of the automation engine's inference component: run a deployed model on
// a posted picture, filter or transform predictions, draw predictions onto a picture; and
// "/events", where the control manager says that it has replaced a model's files.

#pragma once

#include "devices/video/app/app.h"
#include "net/http/router.h"

namespace velmor::video {

// `app` must outlive the router. The routes go behind the video manager's error replies.
void AddInferenceRoutes(http::Router router, App& app);

}  // namespace velmor::video
