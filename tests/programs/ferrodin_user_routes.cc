// The app service's table of the routes of its user-service server, as it builds them for the
// installation that it finds: its own routes and those of the services stored there. It starts its
// manager as ferrodin does, writes the table to FILE and ends.
//
//   ferrodin_user_routes FILE

#include "ferrodin_manager.h"
#include "route_table.h"

namespace velmor::apps {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const StartedManager started = TRY(StartManagerAsFerrodinDoes());
  return started.manager->UserRoutes();
}

}  // namespace
}  // namespace velmor::apps

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "ferrodin_user_routes", velmor::apps::Table);
}
