// The app service's table of admin routes, as it builds them for the installation that it finds: it
// reads its settings and starts its manager as ferrodin does, writes the table to FILE and ends
// without serving the admin API.
//
//   ferrodin_routes FILE

#include "ferrodin_manager.h"
#include "route_table.h"

namespace velmor::apps {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const StartedManager started = TRY(StartManagerAsFerrodinDoes());
  const http::Router routes = AdminRoutes(*started.manager, Context().WithCancel(), started.logger);
  return routes.Routes();
}

}  // namespace
}  // namespace velmor::apps

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "ferrodin_routes", velmor::apps::Table);
}
