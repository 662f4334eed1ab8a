// The video-analytics manager's table of routes, as it builds them for the installation that it
// finds: it reads its settings and opens its stores as lumbrack does, writes the table to FILE and
// ends without serving.
//
//   lumbrack_routes FILE

#include "devices/analytics/app.h"
#include "route_table.h"

namespace velmor::analytics {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const Configuration settings = Configuration::Load();
  TRY(test::SetUpFolders(
      settings.log, {settings.listen.cert_path, settings.database.path, settings.config.path}));
  const std::unique_ptr<App> app = TRY(App::Open(settings));
  return app->Routes().Routes();
}

}  // namespace
}  // namespace velmor::analytics

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "lumbrack_routes", velmor::analytics::Table);
}
