// The MQTT manager: turns the messages of outside brokers, and webhook calls, into readings.

#include <cstdlib>

#include "base/options/options.h"
#include "devices/mqtt/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = velmor::CommandLineWords(argc, argv);
  return velmor::mqtt_manager::RunCommandLine(words) ? EXIT_SUCCESS : EXIT_FAILURE;
}
