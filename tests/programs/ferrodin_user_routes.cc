// The app service's table of the routes of its user-service server, as it builds them for the
// installation that it finds: its own routes and those of the services stored there. It starts its
// manager as ferrodin does, writes the table to FILE and ends.
//
//   ferrodin_user_routes FILE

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
  std::vector<http::RouteEntry> routes = manager->UserRoutes();
  return routes;
}

}  // namespace
}  // namespace velmor::apps

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "ferrodin_user_routes", velmor::apps::Table);
}
