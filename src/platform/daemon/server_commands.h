// The command tree of a daemon that runs as a service, in the foreground with "server start", is
// stopped by "server stop" and tells its version:
//
//   program                     the service
//   program server start|stop   the server, or a request to the running one to stop
//   program version             the build version
//
// The option "--config" belongs to every command, and the server's options to "server".

#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/options/options.h"
#include "base/result.h"
#include "net/http/client/client.h"

namespace velmor {

struct ServerCommands {
  std::string program;          // The root command's name.
  std::string summary;          // The root command's help.
  std::string config_variable;  // Names the configuration file; see ConfigOption().
  std::vector<Option> server_options;

  // Reads the configuration, so that even "version" tells of a file that cannot be read.
  std::function<void(const Arguments&)> read_configuration;

  // Each reads the configuration itself.
  std::function<Status(const Arguments&)> run_service;  // Without a command.
  std::function<Status(const Arguments&)> start;
  std::function<Status(const Arguments&)> stop;
};

// Runs the command that `words` name. A failure has been printed.
Status RunServerCommands(const ServerCommands& commands, std::span<const std::string> words);

// The client side of "server stop": GET "/server/stop" on "localhost" at `port`, over HTTPS with
// the certificate in `certificate_file` trusted, or over the unix socket that `port` names. Gives
// the answer whatever its status; fails when none comes within 10 seconds.
Result<http::Reply> RequestServerStop(std::string_view port, const std::string& certificate_file);

// Whether that request failed because nothing listens there.
bool IsNothingListening(const Error& error);

}  // namespace velmor
