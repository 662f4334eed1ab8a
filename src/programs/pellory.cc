// The video manager. So far it offers its diagnosis console and tells its version.

#include <fmt/core.h>

#include <iostream>

#include "base/options/options.h"
#include "devices/video/console/console.h"
#include "platform/daemon/manager.h"

int main(int argc, char** argv) {
  const std::vector<std::string> words = velmor::CommandLineWords(argc, argv);
  if (!words.empty() && words[0] == "cli") {
    // "cli" alone gives the console an empty command, which it refuses as any unknown one.
    velmor::console::Console console(std::cout, std::cerr);
    const std::span<const std::string> rest = std::span(words).subspan(1);
    const std::string name = rest.empty() ? std::string() : rest[0];
    return console.Check(name, rest.empty() ? rest : rest.subspan(1));
  }
  velmor::AnswerVersionOption("pellory", words);
  fmt::print(stderr, "pellory: this build runs only \"cli\" and \"-v\"\n");
  return 2;
}
