// The video manager's table of routes, as it builds them for the installation that it finds: it
// reads its settings and opens its camera database as pellory does, writes the table to FILE and
// ends without serving or looking for cameras.
//
//   pellory_routes FILE

#include "devices/video/api/routes.h"
#include "devices/video/app/app.h"
#include "devices/video/settings/configuration.h"
#include "devices/video/store/camera_database.h"
#include "route_table.h"

namespace velmor::video {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const Configuration& settings = Configuration::Get();
  TRY(test::SetUpFolders(settings.log, {settings.listen.cert_path, settings.database.path,
                                        settings.config.path, settings.model.dir}));
  const sqlite::Database database = TRY(OpenCameraDatabase(settings.DbFilePath()));
  App app(settings, database, {});
  return VideoRoutes(app).Routes();
}

}  // namespace
}  // namespace velmor::video

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "pellory_routes", velmor::video::Table);
}
