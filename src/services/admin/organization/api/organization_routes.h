// The organisation routes: its record, and its company logo and wallpaper, which the login page
// shows before anybody has signed in.

#pragma once

#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/sessions/authentication.h"

namespace velmor::admin {

void AddOrganizationRoutes(http::Router& api, ServiceContext& service,
                           Authentication& authentication);

}  // namespace velmor::admin
