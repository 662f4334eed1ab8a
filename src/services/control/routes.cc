#include "services/control/routes.h"

#include <algorithm>

#include "base/text.h"
#include "net/http/cors.h"
#include "net/http/provenance.h"
#include "net/http/router.h"
#include "net/loopback.h"
#include "services/control/actions/routes.h"
#include "services/control/blobs/routes.h"
#include "services/control/features/routes.h"
#include "services/control/files/routes.h"
#include "services/control/groups/routes.h"
#include "services/control/information/routes.h"
#include "services/control/layout/routes.h"
#include "services/control/logs/routes.h"
#include "services/control/models/routes.h"
#include "services/control/proxies/routes.h"
#include "services/control/readings/routes.h"
#include "services/control/replies/replies.h"
#include "services/control/settings/routes.h"
#include "services/control/subscriptions/routes.h"
#include "services/control/summaries/routes.h"
#include "services/control/triggers/routes.h"

namespace velmor::control {
namespace {

// The pages of a user interface that is being developed on the user's own machine.
const std::vector<std::string> kDevelopmentOrigins = {"http://localhost:3000",
                                                      "https://localhost:3000"};

// Lets such pages call the hub.
http::CorsPolicy DevelopmentOrigins() {
  return {.origins = kDevelopmentOrigins,
          .methods = {"OPTIONS", "HEAD", "GET", "POST", "PUT", "PATCH", "DELETE"},
          .headers = {"Accept", "Authorization", "Content-Type", "Origin", "X-Requested-With",
                      "User-Agent", "Access-Control-Allow-Origin", "Cache-Control", "Host",
                      "Accept-Encoding", "Connection", "Content-Length"},
          .allow_credentials = true};
}

bool IsDevelopmentOrigin(std::string_view origin) {
  return std::ranges::any_of(kDevelopmentOrigins, [origin](const std::string& listed) {
    return EqualsIgnoreCase(listed, origin);
  });
}

// A browser sends a form, or a request that needs no preflight, to any address that its user can
// reach, and withholds only the reply from the page: a page of any site could so make and run
// actions here. A request that can change something is therefore refused when a browser says
// that it comes from a page of another site, other than the pages that the cross-origin answers
// let in. A program of this host that relays its clients, as the administration service does,
// names them in "X-Forwarded-For" and has checked them itself.
Result<http::Response> RefuseCrossSiteChanges(http::Request& request, const http::Handler& next) {
  const std::string_view method = request.method;
  const bool reads = method == "GET" || method == "HEAD" || method == "OPTIONS";
  const bool relayed = (!request.client || request.client->ip.IsLoopback()) &&
                       request.headers.Has("X-Forwarded-For");
  if (reads || relayed || IsDevelopmentOrigin(request.headers.Get("Origin")) ||
      http::ProvenanceOf(request.headers, request.secure) != http::Provenance::kOtherHost) {
    return next(request);
  }
  log::Warn("cross-site request refused, {} {} from {}", method, request.Path(),
            Quote(http::StatedProvenance(request.headers)));
  return http::WithStatus(http::kForbidden, Error("cross-site request refused"));
}

// The first route that matches a request serves it.
void AddPublicRoutes(const http::Router& api, App& app) {
  const http::Middleware renaming = app.id_map.RefreshAfter(IdentifierMap::Scope::kResources);

  AddHubInformationRoutes(api, app.config, app.settings, app.status_sources);
  AddHubImageRoutes(api, app.settings, app.images);
  AddServiceRoutes(api, app.config.listen.https_port, app.managers);
  AddLicenseRoutes(api);
  AddNotificationRoutes(api, app.settings, app.mailer);
  AddCoordinatorRoutes(api, app.settings, app.coordinator);
  AddMaintenanceRoutes(api, app.settings, app.maintenance);
  AddSubscriptionRoutes(api, app.subscriptions);
  AddAreaRoutes(api, app.layout, app.bindings, renaming);
  AddLayerRoutes(api, app.layout, app.bindings, renaming);
  AddBindingRoutes(api, app.layout, app.bindings);
  AddGroupRoutes(api, app.groups);
  AddBlobRoutes(api, app.blobs);
  AddCameraRoutes(api, app.managers.video, app.id_map);
  AddModelRoutes(api, app.models, app.id_map.RefreshAfter(IdentifierMap::Scope::kKinds));
  AddFeatureRoutes(api, {.layout = app.layout,
                         .base_properties = app.base_properties,
                         .actions = app.actions,
                         .event_triggers = app.event_triggers,
                         .timer_triggers = app.timer_triggers});
  AddBluetoothRoutes(api, app.managers.bluetooth, app.id_map);
  AddReadingListRoutes(api, app.readings);
  AddReadingPageRoutes(api, app.readings);
  AddLogRoutes(api, app.log_folder, app.logs_manager);
  AddVideoAnalyticsRoutes(api, app.binding_clients.ivar, app.id_map);
  AddDataKindRoutes(api, app.data_kinds);
  AddTriggerRoutes(api, app.event_triggers, app.timer_triggers, app.managers.trigger);
  AddSerialPortRoutes(api, app.managers.serial_port, app.id_map);
  AddActionRoutes(api, app.actions);
  AddRunRoutes(api, app.managers.action, app.logs_manager);
  AddBasePropertyRoutes(api, app.base_properties);
  AddActionDataRoutes(api, FileArea(app.config.action_manager.data_dir));
  AddBrowsingRoutes(api, "mediadata", FileArea(installation::DataPath("mediadata")));
  AddBrowsingRoutes(api, "actiondata", FileArea(installation::ActionDataFolder()));
  AddMqttRoutes(api, app.binding_clients.mqtt, app.id_map);
  AddCalendarRoutes(api, app.calendars);
  AddBackupRoutes(api, app.action_backups);
  AddDeviceSummaryRoute(api, app.device_summaries, app.tasks,
                        std::bind_front(&IdentifierMap::AppendDevices, &app.id_map));
  AddSharedFlagRoutes(api, app.shared_flags);
}

// The private routes are for the hub's own programs, which call from this host. The server listens
// on every interface for the sake of the public routes, so a caller elsewhere, also one that a
// program of this host relays, is refused.
Result<http::Response> OnlyFromThisHost(http::Request& request, const http::Handler& next) {
  const std::string client = http::RelayedClient(request);
  if (client.empty() || net::IsLoopbackHost(client)) return next(request);
  log::Warn("refused {} {} from {}", request.method, request.Path(), client);
  return http::WithStatus(http::kForbidden, Error("only the hub's own programs may call this"));
}

void AddInternalRoutes(const http::Router& internal, App& app) {
  AddAdminMailRoute(internal, app.mailer);
  AddAuthRoutes(internal, app.external_auth);
}

}  // namespace

http::Router RouteTable(App& app) {
  // Paths are matched before they are decoded, so that a "%2F" within an identifier (a USB
  // camera's serial number may hold a "/") stays within its segment, here and at the manager.
  http::Router router({.match_raw_path = true});
  router.Use(PlainErrors());
  router.Use(RefuseCrossSiteChanges);
  AddPublicRoutes(router.Group("/api"), app);
  AddInternalRoutes(router.Group("/internal", OnlyFromThisHost), app);
  return router;
}

http::Handler Routes(App& app) {
  return http::Wrap(http::Cors(DevelopmentOrigins()), RouteTable(app));
}

}  // namespace velmor::control
