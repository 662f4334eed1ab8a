// "/virtuals": the bindings in their common form.

#pragma once

#include "devices/mqtt/bindings/bindings.h"
#include "net/http/router.h"

namespace velmor::mqtt_manager {

void AddBindingRoutes(const http::Router& router, const Bindings& bindings);

}  // namespace velmor::mqtt_manager
