// The organisation routes: its record, and its company logo and wallpaper, which the login page
// shows before anybody has signed in.

#pragma once

#include "net/http/router.h"
#include "services/admin/cloud/cloud_account.h"
#include "services/admin/features.h"
#include "services/admin/sessions/authentication.h"

namespace velmor::admin {

// `salt` is the installation's organisation-account salt, which outlives the routes.
void AddOrganizationRoutes(http::Router& api, ServiceContext& service,
                           Authentication& authentication, CloudAccountClient& cloud,
                           std::string_view salt);

}  // namespace velmor::admin
