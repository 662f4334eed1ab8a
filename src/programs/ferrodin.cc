// The app service: user-defined HTTP services that run actions, queries of the stored readings,
// and temporary URLs of local files.

#include <cstdlib>

#include "base/options/options.h"
#include "services/apps/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = velmor::CommandLineWords(argc, argv);
  return velmor::apps::RunCommandLine(words) ? EXIT_SUCCESS : EXIT_FAILURE;
}
