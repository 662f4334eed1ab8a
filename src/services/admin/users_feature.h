// Sign-in and users as a feature of the service: their tables and built-in administrator, the
// sessions and token check through which the rest of the service learns who is signed in, and the
// login and user routes.

#pragma once

#include "services/admin/features.h"

namespace velmor::admin {

Feature UsersFeature();

}  // namespace velmor::admin
