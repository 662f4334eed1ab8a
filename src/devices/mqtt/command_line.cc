#include "devices/mqtt/command_line.h"

#include "base/options/command.h"
#include "devices/mqtt/server.h"
#include "platform/daemon/layered_settings.h"
#include "platform/daemon/stop_signals.h"
#include "platform/installation/services.h"
#include "platform/installation/version.h"

namespace velmor::mqtt_manager {
namespace {

Status Start(const Arguments& arguments) {
  const Settings settings = LoadSettings(arguments);
  return RunUntilSignalled(
      [&settings](const Context& interrupt) { return RunServer(interrupt, settings); });
}

// As every command, it first tells of a configuration file that cannot be read.
Subcommand Version() {
  Subcommand version = VersionCommand(installation::BuildVersion());
  version.run = [print = version.run](const Arguments& arguments) {
    LoadSettings(arguments);
    return print(arguments);
  };
  return version;
}

Status StartOrStop(const Arguments& arguments) {
  return arguments.words.front() == "start" ? Start(arguments)
                                            : StopServer(LoadSettings(arguments));
}

}  // namespace

Status RunCommandLine(std::span<const std::string> words) {
  const Subcommand root{.use = std::string(kProgramName),
                        .summary = std::string(installation::kMqttManager.display_name),
                        .options = {ConfigOption(kProgramName, "LOOMIX_MQTT_CONFIG")},
                        .run = Start};
  const Subcommand server{.use = "server [start|stop]",
                          .summary = "server mode",
                          .example =
                              "./sandrow server start\n"
                              "./sandrow server start --port 8080\n"
                              "./sandrow server stop",
                          .options = ServerOptions(),
                          .check = OneOfWords({"start", "stop"}),
                          .run = StartOrStop};
  return RunCommand({root, {Version(), server}}, words);
}

}  // namespace velmor::mqtt_manager
