// The routes that have one form in every device manager. They go behind ErrorReplies().

#pragma once

#include <vector>

#include "devices/common/data_kind.h"
#include "devices/common/store/bindings.h"
#include "net/http/router.h"

namespace velmor::devices {

// "/datakinds" and "/datakinds/{kindId}".
void AddDataKindRoutes(http::Router router, std::vector<DataKind> kinds);

// "/virtuals" and what lies below it: listing, creating, changing, deleting, "listen" and
// "unlisten". `bindings` must outlive the router.
void AddBindingRoutes(http::Router router, Bindings& bindings);

}  // namespace velmor::devices
