/*
 * Builds the managed hubs, the sign-in and their HTTP routes at start-up and drops them at stop.
 * The access step reads settings and keys from the installation and puts one Running object behind
 * a process-wide pointer; the routes step and the two accessors read that pointer, and stop clears
 * it. Access therefore has to come before routes, and code that finds the pointer null does
 * without the feature.
 */
#include "services/admin/hubs_feature.h"

#include <memory>

#include "platform/installation/keys.h"
#include "services/admin/calendars/calendar_routes.h"
#include "services/admin/hubs/hub_routes.h"
#include "services/admin/store/key_pairs.h"
#include "services/admin/users/default_admin.h"

namespace velmor::admin {
namespace {

// What the feature keeps while the service runs; made once the core is up.
struct Running {
  Authentication authentication;
  ManagedHubs hubs;
  HubApi api;
  CalendarApi calendars;

  // Members are initialised in the order of their declaration, so authentication and hubs exist
  // before the two APIs are given them.
  Running(ServiceContext& service, const UserSettings& settings, HubKeys keys)
      : authentication(service.store, CookieSessions(settings.session_key,
                                                     CookieSessions::LifetimeFromEnvironment())),
        hubs(service.store, std::move(keys)),
        api{.service = service, .authentication = authentication, .hubs = hubs},
        calendars{.service = service, .authentication = authentication} {}
};

std::unique_ptr<Running>& Instance() {
  static std::unique_ptr<Running> running;
  return running;
}

Result<HubKeys> KeysFromInstallation() {
  KeyPairGenerator generate_key_pair = MakeKeyPairGenerator(KeyPairSettings::FromEnvironment());
  std::string hub_key_salt = TRY(installation::AdminSecret("HubKeySalt"));
  std::string user_key_salt = TRY(installation::AdminSecret("UserKeySalt"));
  return HubKeys{.generate_key_pair = std::move(generate_key_pair),
                 .hub_key_salt = std::move(hub_key_salt),
                 .user_key_salt = std::move(user_key_salt)};
}

}  // namespace

// The result points into the Running object, so it must not be used after stop has reset that.
ManagedHubs* RunningManagedHubs() {
  Running* running = Instance().get();
  return running != nullptr ? &running->hubs : nullptr;
}

Authentication* RunningAuthentication() {
  Running* running = Instance().get();
  return running != nullptr ? &running->authentication : nullptr;
}

Feature HubsFeature() {
  return {
      .name = "hubs",
      .access = [](Access&, ServiceContext& service) -> Status {
        const UserSettings settings =
            TRY(UserSettings::FromInstallation(service.settings.certificate_folder), "hubs");
        HubKeys keys = TRY(KeysFromInstallation(), "hubs");
        // Reached only when settings and keys were both read; a failure returns before it and
        // leaves the pointer null on a first start.
        Instance() = std::make_unique<Running>(service, settings, std::move(keys));
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext&) {
            Running* running = Instance().get();
            if (running == nullptr) return;
            AddManagedHubRoutes(api, running->api);
            AddNodeRoutes(api, running->api);
            AddHubSettingsRoutes(api, running->api);
            AddServerRoutes(api, running->api);
            AddCalendarRoutes(api, running->calendars);
          },
      .stop = [](ServiceContext&) { Instance().reset(); },
  };
}

}  // namespace velmor::admin
