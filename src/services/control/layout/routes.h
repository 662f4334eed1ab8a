// The routes below "/layout/areas". Everything that they are handed must outlive the router.

#pragma once

#include "net/http/router.h"
#include "services/control/layout/binding_service.h"
#include "services/control/layout/layout_service.h"

namespace velmor::control {

// `renaming` stands before the routes that make, change or delete areas and layers.
void AddAreaRoutes(const http::Router& api, const LayoutService& layout,
                   const BindingService& bindings, const http::Middleware& renaming);
void AddLayerRoutes(const http::Router& api, const LayoutService& layout,
                    const BindingService& bindings, const http::Middleware& renaming);

void AddBindingRoutes(const http::Router& api, const LayoutService& layout,
                      const BindingService& bindings);

}  // namespace velmor::control
