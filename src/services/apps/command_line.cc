#include "services/apps/command_line.h"

#include "platform/daemon/server_commands.h"
#include "platform/daemon/stop_signals.h"
#include "platform/installation/services.h"
#include "services/apps/server.h"

namespace velmor::apps {
namespace {

std::function<Status(const Arguments&)> Run(StopMode mode) {
  return [mode](const Arguments& arguments) {
    const Settings settings = LoadSettings(arguments);
    return RunUntilSignalled(
        [&](const Context& interrupt) { return RunServer(interrupt, settings, mode); });
  };
}

}  // namespace

Status RunCommandLine(std::span<const std::string> words) {
  return RunServerCommands(
      {.program = std::string(kProgramName),
       .summary = "Velmor Ferrodin",
       .config_variable = std::string(kConfigVariable),
       .server_options = ServerOptions(),
       .read_configuration = [](const Arguments& arguments) { LoadSettings(arguments); },
       .run_service = Run(StopMode::kAtOnce),
       .start = Run(StopMode::kWaitForRequests),
       .stop = [](const Arguments& arguments) { return StopServer(LoadSettings(arguments)); }},
      words);
}

}  // namespace velmor::apps
