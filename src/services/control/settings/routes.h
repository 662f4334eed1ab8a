// The routes below "/settings", which read and change "wcm.config". Passwords arrive, are stored
// and return in their encrypted form. Whatever is handed in must outlive the router.

#pragma once

#include "net/http/router.h"
#include "services/control/configuration/settings_file.h"
#include "services/control/coordinator/coordinator_link.h"
#include "services/control/mail/mailer.h"
#include "services/control/maintenance/maintenance.h"

namespace velmor::control {

void AddNotificationRoutes(const http::Router& api, SettingsFile& settings, const Mailer& mailer);
void AddCoordinatorRoutes(const http::Router& api, SettingsFile& settings,
                          const CoordinatorLink& link);
void AddMaintenanceRoutes(const http::Router& api, SettingsFile& settings,
                          Maintenance& maintenance);

}  // namespace velmor::control
