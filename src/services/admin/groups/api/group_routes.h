// The user group routes: list, sort and page, get, create, modify and delete, with the links
// between superior and subordinate groups kept on both sides.

#pragma once

#include "net/http/router.h"
#include "services/admin/users/api/user_api.h"

namespace velmor::admin {

// The changes take the users' lock, so that group and user changes never interleave.
void AddGroupRoutes(http::Router& api, UserApi& users);

}  // namespace velmor::admin
