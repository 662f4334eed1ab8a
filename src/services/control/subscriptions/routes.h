// The routes below "/subscriptions".

#pragma once

#include "net/http/router.h"
#include "services/control/subscriptions/subscriptions.h"

namespace velmor::control {

// `subscriptions` must outlive the router.
void AddSubscriptionRoutes(const http::Router& api, const Subscriptions& subscriptions);

}  // namespace velmor::control
