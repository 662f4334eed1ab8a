// The app service's manager as ferrodin starts it for the installation that it finds, for the
// programs that write the tables of its servers' routes.

#pragma once

#include <memory>

#include "services/apps/server.h"
#include "services/apps/settings.h"

namespace velmor::apps {

struct StartedManager {
  log::Logger logger;
  std::unique_ptr<Manager> manager;
};

inline Result<StartedManager> StartManagerAsFerrodinDoes() {
  const Arguments arguments = TRY(ParseOptions(ServerOptions(), {}, OptionDialect::kSimple));
  const Settings settings = LoadSettings(arguments);
  log::Logger logger = TRY(SetUpLogging(settings.logging));
  std::unique_ptr<Manager> manager = TRY(Manager::Start(logger, settings.manager));
  return StartedManager{std::move(logger), std::move(manager)};
}

}  // namespace velmor::apps
