// The video manager's table of routes, as it builds them for the installation that it finds: it
// reads its settings and opens its camera database as pellory does, writes the table to FILE and
// ends without serving or looking for cameras.
//
//   pellory_routes FILE

#include <cstdio>

#include "devices/video/api/routes.h"
#include "devices/video/app/app.h"
#include "devices/video/settings/configuration.h"
#include "devices/video/store/camera_database.h"
#include "route_table.h"

namespace velmor::video {
namespace {

Status WriteTable(const std::string& file) {
  const Configuration& settings = Configuration::Get();
  TRY(test::SetUpFolders(settings.log, {settings.listen.cert_path, settings.database.path,
                                        settings.config.path, settings.model.dir}));
  const sqlite::Database database = TRY(OpenCameraDatabase(settings.DbFilePath()));
  App app(settings, database, {});
  return test::WriteRouteTable(file, VideoRoutes(app).Routes());
}

}  // namespace
}  // namespace velmor::video

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: pellory_routes FILE\n", stderr);
    return 2;
  }
  return velmor::test::Finish(velmor::video::WriteTable(argv[1]));
}
