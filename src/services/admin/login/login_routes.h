// The sign-in routes: "/api/webLogin" of the web interface, "/api/login" and "/api/tokenLogin" of
// the client application, "/api/logout" and "/api/refresh".

#pragma once

#include "net/http/router.h"
#include "services/admin/login/login_chain.h"

namespace velmor::admin {

void AddLoginRoutes(http::Router& api, ServiceContext& service, LoginChain& chain,
                    Authentication& authentication);

}  // namespace velmor::admin
