#include "devices/serial/cli/usb_ports.h"

#include <optional>

#include "base/csv.h"
#include "base/file.h"
#include "base/path.h"
#include "base/text.h"

namespace velmor::serial_cli {
namespace {

// Empty when the device does not have the attribute.
std::string ReadAttribute(std::string_view device_folder, std::string_view name) {
  return std::string(TrimSpace(ReadFile(JoinPath(device_folder, name)).value_or("")));
}

// A terminal hangs one or two levels below its USB device, depending on the driver. Virtual
// terminals have no device at all.
std::optional<std::string> FindUsbDevice(std::string_view terminal_folder) {
  const Result<std::string> device = RealPath(JoinPath(terminal_folder, "device"));
  if (!device) return std::nullopt;

  for (std::string folder = *device; folder != "/"; folder = FolderName(folder)) {
    if (FileExists(JoinPath(folder, "idVendor"))) return folder;
  }
  return std::nullopt;
}

}  // namespace

// The serial number comes from the device, which may put commas, quotes or line breaks into it.
std::string Port::String() const {
  const std::string fields[] = {name, vendor_id, product_id, serial_number};
  std::string line = csv::FormatRecord(fields);
  line.pop_back();  // The line feed.
  return line;
}

bool Port::IsReceiver1() const {
  return (vendor_id == "0403" && product_id == "6015") ||
         (vendor_id == "10C4" && product_id == "EA60");
}

bool Port::IsReceiver3() const { return vendor_id == "248A" && product_id == "8840"; }

Result<std::vector<Port>> ListPorts(std::string_view class_folder) {
  const std::vector<FolderEntry> terminals = TRY(ListFolder(class_folder));
  std::vector<Port> ports;
  for (const FolderEntry& terminal : terminals) {
    const std::optional<std::string> device = FindUsbDevice(terminal.path);
    if (!device) continue;

    ports.push_back({.name = JoinPath("/dev", terminal.name),
                     .vendor_id = AsciiUpper(ReadAttribute(*device, "idVendor")),
                     .product_id = AsciiUpper(ReadAttribute(*device, "idProduct")),
                     .serial_number = ReadAttribute(*device, "serial")});
  }
  return ports;
}

}  // namespace velmor::serial_cli
