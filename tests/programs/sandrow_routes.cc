// The MQTT manager's table of routes, as it builds them for the installation that it finds: it
// reads its settings and opens its stores as sandrow does, writes the table to FILE and ends
// without serving or subscribing.
//
//   sandrow_routes FILE

#include "base/file.h"
#include "base/path.h"
#include "devices/mqtt/service.h"
#include "devices/mqtt/settings.h"
#include "platform/installation/keys.h"
#include "route_table.h"

namespace velmor::mqtt_manager {
namespace {

Result<std::vector<http::RouteEntry>> Table() {
  const Arguments arguments = TRY(ParseOptions(ServerOptions(), {}, OptionDialect::kSimple));
  const Settings settings = LoadSettings(arguments);
  TRY(MakeFolders(FolderName(settings.webhook_database)));
  Service service(Tables(settings.tables, TRY(installation::PlatformKey())),
                  TRY(EndpointStore::Open(settings.webhook_database)),
                  peer::NewDatareadingsClient(settings.trigger_host, settings.trigger_port));
  return service.Routes([] {}).Routes();
}

}  // namespace
}  // namespace velmor::mqtt_manager

int main(int argc, char** argv) {
  return velmor::test::RouteTableMain(argc, argv, "sandrow_routes", velmor::mqtt_manager::Table);
}
