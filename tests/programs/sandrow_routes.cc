// The MQTT manager's table of routes, as it builds them for the installation that it finds: it
// reads its settings and opens its stores as sandrow does, writes the table to FILE and ends
// without serving or subscribing.
//
//   sandrow_routes FILE

#include <cstdio>

#include "base/file.h"
#include "base/path.h"
#include "devices/mqtt/service.h"
#include "devices/mqtt/settings.h"
#include "platform/installation/keys.h"
#include "route_table.h"

namespace velmor::mqtt_manager {
namespace {

Status WriteTable(const std::string& file) {
  const Arguments arguments = TRY(ParseOptions(ServerOptions(), {}, OptionDialect::kSimple));
  const Settings settings = LoadSettings(arguments);
  TRY(MakeFolders(FolderName(settings.webhook_database)));
  Service service(Tables(settings.tables, TRY(installation::PlatformKey())),
                  TRY(EndpointStore::Open(settings.webhook_database)),
                  peer::NewDatareadingsClient(settings.trigger_host, settings.trigger_port));
  return test::WriteRouteTable(file, service.Routes([] {}).Routes());
}

}  // namespace
}  // namespace velmor::mqtt_manager

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: sandrow_routes FILE\n", stderr);
    return 2;
  }
  return velmor::test::Finish(velmor::mqtt_manager::WriteTable(argv[1]));
}
