// The action manager: runs actions on request, or one action file directly.

#include "automation/commands/action_server/server.h"
#include "automation/commands/command_tree.h"
#include "base/options/options.h"
#include "platform/daemon/manager.h"
#include "platform/installation/services.h"

int main(int argc, char** argv) {
  const auto words = velmor::CommandLineWords(argc, argv);
  velmor::AnswerVersionOption("doverin", words);
  return velmor::commands::CommonMain({.program = "doverin",
                                       .service = velmor::installation::kActionManager.id,
                                       .server = velmor::commands::ServeActions},
                                      words);
}
