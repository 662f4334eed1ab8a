// Reads the version of a first-generation Zigbee dongle, or updates its firmware.

#include <string>
#include <vector>

#include "tools/firmware/updater.h"

int main(int argc, char** argv) {
  return velmor::firmware::RunUpdater(std::vector<std::string>(argv + 1, argv + argc));
}
