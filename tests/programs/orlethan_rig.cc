// orlethan on a machine whose folders "sys" and "dev" lie in the working folder, and whose dongle
// is quick to answer.

#include "base/options/options.h"
#include "tools/firmware/updater.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;

  return velmor::firmware::RunUpdater(
      velmor::CommandLineWords(argc, argv),
      {.converter_folder = "sys",
       .device_folder = "dev",
       .waits = {.reply = 400ms, .boot_loader = 400ms, .transfer_unit = 10s, .restart = 0s}});
}
