// The Zigbee utility: lists USB serial ports, and talks to a dongle or a device on one of them.

#include "base/options/options.h"
#include "devices/serial/cli/command_line.h"
#include "platform/daemon/logging.h"

int main(int argc, char** argv) {
  const auto logger = velmor::SetUpLogging({.application = "pimbrel",
                                            .category = "pimbrel",
                                            .logs_manager_appender = "pimbrel_appenderWLM"});
  if (!logger) {
    fmt::print("failed to setup logger: {}", logger.error());
    return 1;
  }

  const auto outcome = velmor::serial_cli::RunCommandLine({}, velmor::CommandLineWords(argc, argv));
  if (!outcome) {
    fmt::print("ERROR: {}\n", outcome.error());
    return 1;
  }
  return 0;
}
