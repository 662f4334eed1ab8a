// The administrator's routes through which a hosted coordinator server is asked for and made at
// the maker's cloud account service, under the organisation's cloud account.

#pragma once

#include "net/http/router.h"
#include "services/admin/access/access.h"
#include "services/admin/cloud/cloud_account.h"

namespace velmor::admin {

// GET "/dedicatedserver/available" with the query "contractNo", and POST
// "/dedicatedserver/create". Both answer the envelope; `access` and `cloud` outlive the routes.
void AddDedicatedServerRoutes(http::Router& api, const Access& access, CloudAccountClient& cloud);

}  // namespace velmor::admin
