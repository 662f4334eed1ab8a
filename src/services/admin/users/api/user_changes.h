// Creating, changing and deleting users; the change also serves the caller's own password change.

#pragma once

#include "services/admin/users/api/user_api.h"

namespace velmor::admin {

http::Response CreateUser(http::Request& request, UserApi& users);
http::Response DeleteUser(http::Request& request, UserApi& users);
// "/api/modifyUser"; with `own_account` the body's user name is replaced by the caller's.
http::Response UpdateUser(http::Request& request, UserApi& users, bool own_account);

}  // namespace velmor::admin
