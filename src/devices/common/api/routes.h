// The routes that have one form in every device manager. They go behind ErrorReplies().

#pragma once

#include <functional>
#include <vector>

#include "devices/common/data_kind.h"
#include "devices/common/store/bindings.h"
#include "net/http/router.h"

namespace velmor::devices {

// "/datakinds" and "/datakinds/{kindId}".
void AddDataKindRoutes(http::Router router, std::vector<DataKind> kinds);

// The same for kinds that change, such as those of installed models: each request asks for the
// list, from its own thread.
void AddDataKindRoutes(http::Router router, std::function<std::vector<DataKind>()> kinds);

struct BindingRouteOptions {
  // Whether a PUT must repeat the binding's id as its "Id", and whether PATCH "/virtuals" changes
  // several bindings at once. Managers whose clients send neither turn both off.
  bool put_repeats_id = true;
  bool serve_patch = true;
};

// "/virtuals" and what lies below it: listing, creating, changing, deleting, "listen" and
// "unlisten". `bindings` must outlive the router.
void AddBindingRoutes(http::Router router, Bindings& bindings, BindingRouteOptions options = {});

}  // namespace velmor::devices
