// The logs manager: keeps the log entries of every daemon, and serves them over HTTP.

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/daemon/stop_signals.h"
#include "services/logs/logs_manager.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  int exit_code = EXIT_FAILURE;
  const velmor::Status ran = velmor::RunUntilSignalled([&](const velmor::Context& stop) {
    exit_code = velmor::logs::RunLogsManager(stop, arguments);
    return velmor::Status();
  });
  if (!ran) fmt::print(stderr, "{}\n", ran.error());
  return exit_code;
}
