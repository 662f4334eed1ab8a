// The app service's table of admin routes, as it builds them for the installation that it finds: it
// reads its settings and starts its manager as ferrodin does, writes the table to FILE and ends
// without serving the admin API.
//
//   ferrodin_routes FILE

#include "route_table.h"
#include "services/apps/server.h"
#include "services/apps/settings.h"

namespace velmor::apps {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const Arguments arguments = TRY(ParseOptions(ServerOptions(), {}, OptionDialect::kSimple));
  const Settings settings = LoadSettings(arguments);
  const log::Logger logger = TRY(SetUpLogging(settings.logging));
  const std::unique_ptr<Manager> manager = TRY(Manager::Start(logger, settings.manager));
  const http::Router routes = AdminRoutes(*manager, Context().WithCancel(), logger);
  return routes.Routes();
}

}  // namespace
}  // namespace velmor::apps

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "ferrodin_routes", velmor::apps::Table);
}
