#include "services/admin/certificates_feature.h"

#include <memory>
#include <optional>

#include "services/admin/appliance_feature.h"
#include "services/admin/certificates/certificate_routes.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/periodic_jobs.h"
#include "services/admin/users/default_admin.h"

namespace velmor::admin {
namespace {

struct Running {
  Running(AcmeSettings settings, SettingsRecord& record) : acme(std::move(settings), record) {}

  AcmeCertificates acme;
  std::optional<CertificateRoutesContext> routes;
};

std::unique_ptr<Running>& Instance() {
  static std::unique_ptr<Running> running;
  return running;
}

}  // namespace

Feature CertificatesFeature() {
  return {
      .name = "certificates",
      .start = [](ServiceContext& service) -> Status {
        Instance() = std::make_unique<Running>(
            AcmeSettings::FromEnvironment(service.modes.ProductionMode()), service.record);
        return {};
      },
      .routes =
          [](http::Router& api, ServiceContext& service) {
            Running* running = Instance().get();
            Appliance* appliance = RunningAppliance();
            if (running == nullptr || appliance == nullptr) return;
            running->routes.emplace(CertificateRoutesContext{
                .access = service.access,
                .commands = appliance->commands,
                .containers = appliance->containers,
                .registry = service.registry,
                .acme = running->acme,
                .listener_certificate_file = service.settings.certificate_file,
                .listener_key_file = service.settings.key_file,
                .refresh_own_hub =
                    [&service](const Context& context) {
                      return service.update_local_managed_hub(context, {});
                    },
                .disable_default_admin =
                    [&store = service.store] { return DisableDefaultAdminUser(store); },
                .jobs = service.maintenance});
            AddCertificateRoutes(api, *running->routes);
          },
      .jobs = [](JobTable& jobs, ServiceContext& service) -> Status {
        Running* running = Instance().get();
        if (running == nullptr) return {};
        return jobs.Daily(
            UpdateACMECertificatesTime(),
            [running, &service](const Context& context) {
              // Never beside an installation of the route's.
              service.maintenance
                  .Run(context, kCertificatesJob,
                       [running, &service](const Context& job) {
                         running->acme.RunRenewal(job, service.registry);
                         return Status();
                       })
                  .Ignore();
            },
            std::string(kAcmeCertificates.name));
      },
      .stop = [](ServiceContext&) { Instance().reset(); },
  };
}

}  // namespace velmor::admin
