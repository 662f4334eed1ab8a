/*
 * Hands the program's commands to the common server runner, with the names, options and callbacks
 * of this server. The service and start callbacks are both Start, while stopping loads the
 * settings afresh from its own arguments.
 */
#include "devices/mqtt/command_line.h"

#include "devices/mqtt/server.h"
#include "platform/daemon/server_commands.h"
#include "platform/daemon/stop_signals.h"
#include "platform/installation/services.h"

namespace velmor::mqtt_manager {
namespace {

Status Start(const Arguments& arguments) {
  const Settings settings = LoadSettings(arguments);
  // The settings live in this frame, and the server uses them by reference for as long as it runs.
  return RunUntilSignalled(
      [&settings](const Context& interrupt) { return RunServer(interrupt, settings); });
}

}  // namespace

Status RunCommandLine(std::span<const std::string> words) {
  return RunServerCommands(
      {.program = std::string(kProgramName),
       .summary = std::string(installation::kMqttManager.display_name),
       .config_variable = "LOOMIX_MQTT_CONFIG",
       .server_options = ServerOptions(),
       .read_configuration = [](const Arguments& arguments) { LoadSettings(arguments); },
       .run_service = Start,
       .start = Start,
       .stop = [](const Arguments& arguments) { return StopServer(LoadSettings(arguments)); }},
      words);
}

}  // namespace velmor::mqtt_manager
