// Reads the version of a first-generation Zigbee dongle, or updates its firmware.

#include "base/options/options.h"
#include "tools/firmware/updater.h"

int main(int argc, char** argv) {
  return velmor::firmware::RunUpdater(velmor::CommandLineWords(argc, argv));
}
