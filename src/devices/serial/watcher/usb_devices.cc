#include "devices/serial/watcher/usb_devices.h"

#include <set>

#include "base/file.h"
#include "base/process.h"
#include "base/text.h"

namespace velmor::serial {
namespace {

constexpr Duration kListerTimeout = 10s;
constexpr size_t kLongestLine = size_t{64} * 1024;

std::set<std::string> SerialDeviceFiles(const std::string& folder) {
  std::set<std::string> files;
  for (const std::string& path : ListFilesBelow(folder)) {
    const std::string lower = AsciiLower(path);
    if (Contains(lower, "ttyusb") || Contains(lower, "ttyacm")) files.insert(path);
  }
  return files;
}

}  // namespace

Result<std::vector<UsbDevice>> GetUsbDevices(const Context& context, const std::string& lister,
                                             const std::string& device_folder) {
  const std::string output = TRY(CommandOutput(context.WithTimeout(kListerTimeout), {{lister}}));
  std::vector<UsbDevice> devices;
  if (output.empty()) return devices;

  std::set<std::string> unclaimed = SerialDeviceFiles(device_folder);
  for (const std::string& line : Split(output, "\n")) {
    if (line.size() > kLongestLine) return Error("the lister's line is too long");

    const std::vector<std::string> parts = Split(TrimSuffix(line, "\r"), ",");
    if (parts.size() == 3 && unclaimed.erase(parts[2]) == 1) {
      devices.push_back({parts[0], parts[1], parts[2]});
    }
  }
  return devices;
}

}  // namespace velmor::serial
