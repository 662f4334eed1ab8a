// The command line that kindrel and doverin share. The two differ only in the server that they run
// as a service and on "action start" or "trigger start".

#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "value/configuration.h"

namespace velmor::commands {

enum class RunMode {
  kService,     // Started without a command.
  kForeground,  // Started with "action start" or "trigger start".
};

// Serves until `context` ends, which it does at SIGINT or SIGTERM, or a client asks it to stop.
using Server = std::function<Status(const Context& context, const Configuration&, RunMode mode)>;

struct DaemonConfig {
  std::string_view program;  // "doverin"
  std::string_view service;  // The identifier of the service table.
  Server server;
};

// Runs the command that `words` name, and gives the exit status.
int CommonMain(const DaemonConfig& daemon, std::span<const std::string> words);

}  // namespace velmor::commands
