// The Bluetooth manager's table of routes, as it builds them for the installation that it finds: it
// reads its settings and opens its registration database as wembrel does, writes the table to FILE
// and ends without serving or opening a Bluetooth stack.
//
//   wembrel_routes FILE

#include "devices/bluetooth/app.h"
#include "devices/bluetooth/database.h"
#include "route_table.h"

namespace velmor::ble {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const Configuration settings = Configuration::Load();
  TRY(test::SetUpFolders(settings.log, {settings.listen.cert_path, settings.database.path,
                                        settings.config.file.path}));
  const sqlite::Database database = TRY(OpenRegistrationDatabase(settings.database.FilePath()));
  App app(settings, database, Clock::System(), []() -> Result<std::unique_ptr<Adapter>> {
    return Error("no Bluetooth stack is opened for the table");
  });
  return app.Routes().Routes();
}

}  // namespace
}  // namespace velmor::ble

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "wembrel_routes", velmor::ble::Table);
}
