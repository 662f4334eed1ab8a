// The trigger manager: stores readings, and has the actions of the triggers that fire run.

#include "automation/commands/command_tree.h"
#include "automation/commands/trigger_server/server.h"
#include "base/options/options.h"
#include "platform/installation/services.h"

int main(int argc, char** argv) {
  return velmor::commands::CommonMain({.program = "kindrel",
                                       .service = velmor::installation::kTriggerManager.id,
                                       .server = velmor::commands::ServeTriggers},
                                      velmor::CommandLineWords(argc, argv));
}
