// The routes below "/inference".

#pragma once

#include "net/http/router.h"
#include "services/control/models/model_service.h"

namespace velmor::control {

// `models` must outlive the router. `refresh_kinds` stands before the routes that deploy.
void AddModelRoutes(const http::Router& api, const ModelService& models,
                    http::Middleware refresh_kinds);

}  // namespace velmor::control
