// The routes below "/layout/groups".

#pragma once

#include "net/http/router.h"
#include "services/control/groups/group_store.h"

namespace velmor::control {

// `groups` must outlive the router.
void AddGroupRoutes(const http::Router& api, GroupStore& groups);

}  // namespace velmor::control
