// The Bluetooth manager: finds the supported BLE sensors, keeps their bindings and posts their
// readings.

#include "base/environment.h"
#include "base/options/options.h"
#include "devices/bluetooth/app.h"
#include "devices/bluetooth/central/bluez.h"
#include "devices/bluetooth/database.h"
#include "platform/daemon/manager.h"
#include "platform/installation/paths.h"

namespace velmor::ble {
namespace {

constexpr ManagerProgram kProgram{
    .name = "wembrel",
    .service = {installation::kBluetoothManager.id, "Velmor Bluetooth Manager",
                "Velmor Bluetooth Manager."},
    .log_category = "bluetooth",
    .title = "Bluetooth Manager",
    .server_name = "wbm",
};

// A hub whose root has moved leaves the host's Bluetooth alone, unless a bus is named for it.
Result<std::unique_ptr<Adapter>> OpenAdapter() {
  if (installation::IsRootMoved() && GetEnvironment("DBUS_SYSTEM_BUS_ADDRESS").empty()) {
    return Error("the host's system bus is not used below a moved installation root");
  }
  return OpenDefaultAdapter();
}

Status Run(const Context& context) {
  const Configuration settings = Configuration::Load();
  LogSettings log = settings.log;
  log.level = "INFO";  // Whatever the file says.
  TRY(SetUpManager(kProgram, log,
                   {settings.listen.cert_path, settings.database.path, settings.config.file.path}),
      "failed to setup log manager");

  const sqlite::Database database = TRY(OpenRegistrationDatabase(settings.database.FilePath()));
  App app(settings, database, Clock::System(), OpenAdapter);
  TRY(app.Start());
  ServeApi(context, kProgram, app.Routes(), {.listen = settings.listen});
  app.Close();
  return {};
}

}  // namespace
}  // namespace velmor::ble

int main(int argc, char** argv) {
  return velmor::RunManager(velmor::ble::kProgram, velmor::CommandLineWords(argc, argv),
                            velmor::ble::Run);
}
