// The business calendars of the coordinator: the routes with which people list, create, copy,
// change and delete them, and the pull with which the hubs' control managers fetch what changed
// since they last looked. Deleted calendars stay as rows, so that the hubs learn of the deletion.

#pragma once

#include "net/http/router.h"
#include "services/admin/features.h"
#include "services/admin/sessions/authentication.h"

namespace velmor::admin {

// What the handlers share; it outlives the routes.
struct CalendarApi {
  ServiceContext& service;
  Authentication& authentication;
};

void AddCalendarRoutes(http::Router& api, CalendarApi& calendars);

}  // namespace velmor::admin
