// The serial port manager's table of routes, as it builds them for the installation that it finds:
// it opens its settings and registration database as tollick does, writes the table to FILE and
// ends without serving or watching a port.
//
//   tollick_routes FILE

#include "base/path.h"
#include "devices/serial/app/app.h"
#include "devices/serial/registry/database.h"
#include "route_table.h"

namespace velmor::serial {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const Configuration settings = Configuration::Load();
  TRY(test::SetUpFolders(
      settings.log, {settings.listen.cert_path, settings.database.path, settings.config.file.path,
                     settings.serial.formats_folder}));
  const sqlite::Database database =
      TRY(OpenRegistrationDatabase(JoinPath(settings.database.path, settings.database.file_name)));
  App app(settings, database, Clock::System());
  return app.Routes().Routes();
}

}  // namespace
}  // namespace velmor::serial

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "tollick_routes", velmor::serial::Table);
}
