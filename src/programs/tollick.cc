// The serial port manager: Zigbee and EnOcean dongles, and sensors on serial ports of their own.

#include "base/options/options.h"
#include "base/path.h"
#include "devices/serial/app/app.h"
#include "devices/serial/cli/command_line.h"
#include "devices/serial/registry/database.h"
#include "platform/daemon/manager.h"

namespace velmor::serial {
namespace {

constexpr ManagerProgram kProgram{
    .name = "tollick",
    .service = {installation::kSerialPortManager.id, "Velmor SerialPort Manager",
                "Velmor SerialPort Manager."},
    .log_category = "serialport",
    .title = "Serial Port Manager",
    .server_name = "wsm",
};

Status Run(const Context& context) {
  const Configuration settings = Configuration::Load();
  TRY(SetUpManager(kProgram, settings.log,
                   {settings.listen.cert_path, settings.database.path, settings.config.file.path,
                    settings.serial.formats_folder}),
      "failed to setup");

  const sqlite::Database database =
      TRY(OpenRegistrationDatabase(JoinPath(settings.database.path, settings.database.file_name)));
  InstallShippedFiles(settings.serial);

  App app(settings, database, Clock::System());
  TRY(app.Start());
  ServeApi(context, kProgram, app.Routes(), {.listen = settings.listen, .write_timeout = 15s});
  return {};
}

// Scripts read the line; the status is 0 either way.
int RunCommandLine(std::span<const std::string> words) {
  if (const Status done = serial_cli::RunCommandLine({}, words); !done) {
    fmt::print("error: {}\n", done.error());
  }
  return 0;
}

int Main(std::span<const std::string> words) {
  if (!words.empty() && words[0] == "cli") return RunCommandLine(words.subspan(1));
  if (!words.empty() && words[0] == "-h") return RunCommandLine(std::vector<std::string>{"help"});
  return RunManager(kProgram, words, Run);
}

}  // namespace
}  // namespace velmor::serial

int main(int argc, char** argv) {
  return velmor::serial::Main(velmor::CommandLineWords(argc, argv));
}
