#include "services/admin/users_feature.h"

#include <memory>

#include "platform/installation/keys.h"
#include "services/admin/groups/api/group_routes.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/login/login_routes.h"
#include "services/admin/organization/api/organization_routes.h"
#include "services/admin/organization/organization.h"
#include "services/admin/users/api/user_api.h"

namespace velmor::admin {
namespace {

constexpr Duration kMainCoordinatorPatience = std::chrono::seconds(10);

// What the feature keeps while the service runs; made once the core is up.
struct Running {
  UserSettings settings;
  Authentication authentication;
  LoginChain chain;
  UserApi api;

  Running(ServiceContext& service, UserSettings user_settings)
      : settings(std::move(user_settings)),
        authentication(service.store, CookieSessions(settings.session_key,
                                                     CookieSessions::LifetimeFromEnvironment())),
        chain(service, settings, authentication, service.cloud),
        api{.service = service,
            .settings = settings,
            .authentication = authentication,
            .generate_key_pair = MakeKeyPairGenerator(KeyPairSettings::FromEnvironment())} {}
};

std::unique_ptr<Running>& Instance() {
  static std::unique_ptr<Running> running;
  return running;
}

}  // namespace

Feature UsersFeature() {
  return {
      .name = "users",
      .store =
          [] {
            // The service does not start without the default password, so it is there.
            return UsersStoreExtension(installation::AdminSecret("AdminPassword").value_or(""));
          },
      .access = [](Access& access, ServiceContext& service) -> Status {
        Instance() = std::make_unique<Running>(
            service, TRY(UserSettings::FromInstallation(service.settings.certificate_folder)));
        Instance()->authentication.Install(access);
        // A node also takes the tokens that its main coordinator holds.
        access.check_access_token = [local = access.check_access_token, &service](
                                        std::string_view token, std::string_view client) -> Status {
          Status checked = local(token, client);
          if (checked || service.record.Role() == kRoleMain) return checked;
          const std::string host = service.modes.MainCoordinator();
          if (host.empty()) return checked;
          const CancelableContext limited = Context().WithTimeout(kMainCoordinatorPatience);
          return service.main_coordinator.MainHubIntrospectToken(limited, host, token, client);
        };
        return {};
      },
      .start = [](ServiceContext& service) -> Status {
        // Later automatic logins use the organisation's account.
        Running* running = Instance().get();
        if (running == nullptr) return {};
        const Organization organization = TRY(GetFirstOrganization(service.store.Primary()));
        const CloudAccount account =
            GetVelmorComAccount(organization, running->settings.organization_key_salt);
        service.cloud.Remember({.user = account.user,
                                .password = account.ok ? account.password : "",
                                .language = account.language,
                                .version = account.ok ? account.version : "",
                                .development = account.force_development});
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext& service) {
            Running* running = Instance().get();
            if (running == nullptr) return;
            AddLoginRoutes(api, service, running->chain, running->authentication);
            AddUserRoutes(api, running->api);
            AddCredentialRoutes(api, running->api);
            AddGroupRoutes(api, running->api);
            AddOrganizationRoutes(api, service, running->authentication, service.cloud,
                                  running->settings.organization_key_salt);
          },
      .stop = [](ServiceContext&) { Instance().reset(); },
  };
}

}  // namespace velmor::admin
