// The control manager's table of routes, as it builds them for the installation that it finds: it
// opens its settings and stores as marbeck does, writes the table to FILE and ends without serving
// or starting its features.
//
//   marbeck_routes FILE

#include "route_table.h"
#include "services/control/app.h"
#include "services/control/control_manager.h"
#include "services/control/routes.h"

namespace velmor::control {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const Configuration config = Configuration::Load();
  TRY(SetUpManager(kProgram, config.log,
                   {config.listen.cert_path, config.client.cert_path, config.db.path,
                    config.file.path, config.action_manager.id_map_dir}));
  SettingsFile settings(installation::HubSettingsFile());
  TRY(settings.Init());
  App app(config, settings, TRY(Stores::Open(config)));
  return RouteTable(app).Routes();
}

}  // namespace
}  // namespace velmor::control

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "marbeck_routes", velmor::control::Table);
}
