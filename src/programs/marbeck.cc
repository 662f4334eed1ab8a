// The control manager.

#include "base/options/options.h"
#include "services/control/control_manager.h"

int main(int argc, char** argv) {
  return velmor::RunManager(velmor::control::kProgram, velmor::CommandLineWords(argc, argv),
                            velmor::control::Run);
}
