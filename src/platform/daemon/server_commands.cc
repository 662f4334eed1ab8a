/*
 * Builds a daemon's command tree from the callbacks in ServerCommands, runs the command that the
 * words select, and holds the client side of "server stop". A daemon's `stop` callback can send
 * RequestServerStop() and use IsNothingListening() to tell a server that is not running from other
 * failures.
 */
#include "platform/daemon/server_commands.h"

#include <cerrno>

#include "base/options/command.h"
#include "platform/daemon/layered_settings.h"
#include "platform/installation/version.h"
#include "platform/peer/client.h"

namespace velmor {

Status RunServerCommands(const ServerCommands& commands, std::span<const std::string> words) {
  Subcommand version = VersionCommand(installation::BuildVersion());
  // The capture copies the original `version.run` before the assignment replaces it; calling
  // `version.run` from inside would recurse without end. `commands` may be held by reference
  // because RunCommand() is called before this function returns.
  version.run = [print = version.run, &commands](const Arguments& arguments) {
    commands.read_configuration(arguments);
    return print(arguments);
  };

  const Subcommand root{.use = commands.program,
                        .summary = commands.summary,
                        .options = {ConfigOption(commands.program, commands.config_variable)},
                        .run = commands.run_service};
  const Subcommand server{
      .use = "server [start|stop]",
      .summary = "server mode",
      .example =
          fmt::format("./{0} server start\n./{0} server start --port 8080\n./{0} server stop",
                      commands.program),
      .options = commands.server_options,
      .check = OneOfWords({"start", "stop"}),
      .run = [&commands](const Arguments& arguments) {
        // Relies on `check` to admit only the two words, so whatever is not "start" means stop.
        return arguments.words.front() == "start" ? commands.start(arguments)
                                                  : commands.stop(arguments);
      }};
  return RunCommand({root, {std::move(version), server}}, words);
}

Result<http::Reply> RequestServerStop(std::string_view port, const std::string& certificate_file) {
  peer::Client client("localhost", port, "server/stop");
  client.SetTrustedFile(certificate_file);
  return TRY(client.Do({}, "GET", "", {})).Collect();
}

bool IsNothingListening(const Error& error) {
  const int number = ErrorNumber(error);
  // ECONNREFUSED comes from a port without a listener or a socket file whose server has gone,
  // ENOENT from a socket path that does not exist.
  return number == ECONNREFUSED || number == ENOENT;
}

}  // namespace velmor
