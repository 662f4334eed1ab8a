#include "tools/usb_lister/lister.h"

#include <cstdio>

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
  if (PrintDevices(converter_folder)) return 0;

  std::fputs("error!!!\n", stderr);
  return kExitFailure;
}

}  // namespace velmor::usb
