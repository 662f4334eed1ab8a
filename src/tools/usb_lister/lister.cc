#include "tools/usb_lister/lister.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmor::usb {
namespace {

constexpr int kModemCount = 10;
constexpr int kExitFailure = 255;

void PrintDevice(std::string_view name, const UsbIds& ids) {
  fmt::print("{},{},/dev/{}\n", ids.model, ids.vendor, name);
}

Status PrintDevices(std::string_view converter_folder) {
  // The folder appears with the first converter's driver.
  if (const auto converters = ListConverters(converter_folder)) {
    for (const std::string& name : *converters) PrintDevice(name, TRY(AskUdev(name)).ids);
  }

  // Devices of the modem class are not listed there; only udev can tell which of them exist.
  for (int number = 0; number < kModemCount; ++number) {
    const std::string name = fmt::format("ttyACM{}", number);
    const UsbIds ids = TRY(AskUdev(name)).ids;
    if (ids != UsbIds()) PrintDevice(name, ids);
  }
  return {};
}

}  // namespace

int RunLister(std::string_view converter_folder) {
  const bool listed = PrintDevices(converter_folder).has_value();
  // A listing lost on the way, to a full disk say, must not pass for one without devices.
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fmt::print(stderr, "cannot write the listing: {}\n", std::strerror(errno));
    return EXIT_FAILURE;
  }
  if (listed) return 0;

  std::fputs("error!!!\n", stderr);
  return kExitFailure;
}

}  // namespace velmor::usb
