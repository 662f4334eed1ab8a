// What the hub tells about itself. Whatever is handed in must outlive the router.

#pragma once

#include "net/http/router.h"
#include "services/control/configuration/configuration.h"
#include "services/control/configuration/settings_file.h"
#include "services/control/coordinator/hub_status.h"
#include "services/control/images/image_store.h"
#include "services/control/managers/managers.h"

namespace velmor::control {

// Below "/loomixinfo": its identity and platform, its disk, and the status that it reports.
void AddHubInformationRoutes(const http::Router& api, const Configuration& config,
                             const SettingsFile& settings, const StatusSources& status);

// "/loomixinfo/image", the picture that is stored under the hub's identifier.
void AddHubImageRoutes(const http::Router& api, const SettingsFile& settings, ImageStore& images);

// "/loomixinfo/services", the health of every service, and "/i18n/localization", their names.
void AddServiceRoutes(const http::Router& api, uint16_t own_port, const Managers& managers);

// Below "/loomixinfo/open-source-licenses": the libraries that this build links.
void AddLicenseRoutes(const http::Router& api);

}  // namespace velmor::control
