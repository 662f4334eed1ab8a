/*
 * Opens the two databases, creates the trigger manager's client and hands them to the registry and
 * event intake that the REST routes work on.
 */
#include "devices/analytics/app.h"

#include "devices/analytics/routes.h"

namespace velmor::analytics {

Result<std::unique_ptr<App>> App::Open(const Configuration& configuration) {
  // A store that fails to open ends the call here, before an App exists.
  std::unique_ptr<storage::Storage> devices =
      TRY(storage::Open(configuration.database.ServersDsn()));
  std::unique_ptr<storage::Storage> bindings =
      TRY(storage::Open(configuration.database.BindingsDsn()));
  peer::Client trigger_manager = peer::NewDatareadingsClient(
      configuration.trigger.host, std::to_string(configuration.trigger.port),
      configuration.listen.CertificateFile());
  return std::make_unique<App>(std::move(devices), std::move(bindings),
                               TriggerManagerSender(std::move(trigger_manager)));
}

// The registry is declared first in the class, so it is built before the two members that are
// given it, and destroyed after them.
App::App(std::unique_ptr<storage::Storage> devices, std::unique_ptr<storage::Storage> bindings,
         ReadingSender send)
    : registry_(std::move(devices), std::move(bindings)),
      virtual_servers_(registry_),
      events_(registry_, std::move(send)) {
  registry_.Reload();
}

http::Router App::Routes() {
  return AnalyticsRoutes(
      {.registry = registry_, .virtual_servers = virtual_servers_, .events = events_});
}

}  // namespace velmor::analytics
