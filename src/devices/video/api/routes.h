// The REST API of the video manager, served alike over HTTPS and plain HTTP. A path that no route
// has is answered 404 in plain text, one that has routes for other methods only 405 without a
// body, and a path with a trailing "/" is another path.

#pragma once

#include "devices/video/app/app.h"
#include "net/http/router.h"

namespace velmor::video {

// `app` must outlive the router.
http::Router VideoRoutes(App& app);

}  // namespace velmor::video
