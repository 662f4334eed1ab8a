/*
 * Carries out the sub-commands on options that are already parsed. The listings get their ports
 * from ListPorts and open none of them. The two exec commands open one port for the length of a
 * Run and use it either through a DongleSession, which waits for the dongle's answer, or through
 * SendAndMonitor, which only shows what arrives. Errors are returned to the caller, not printed.
 */
#include "devices/serial/cli/commands.h"

#include <memory>

#include "base/bytes.h"
#include "devices/serial/cli/dongle_session.h"
#include "devices/serial/cli/monitor.h"
#include "devices/serial/cli/presets.h"
#include "devices/serial/cli/usb_ports.h"
#include "devices/serial/port/device_core.h"

namespace velmor::serial_cli {
namespace {

constexpr ErrorKind kErrNoPorts{"found no serial port devices"};

// Each is both an operation on a dongle and a preset of any device.
constexpr std::string_view kVersion = "version";
constexpr std::string_view kUpgradeFirmware = "upgrade-firmware";

void PrintLine(std::string_view line) { fmt::print("{}\n", line); }

void PrintPortHeader() { PrintLine("Name,VID,PID,SerialNumber"); }

// The port is started before it is handed over; if Start fails, it is destroyed here and the
// caller gets the error. The caller owns the result and must keep it for as long as a
// DongleSession or a monitor uses it.
Result<std::unique_ptr<serial::Core>> OpenPort(const PortChoice& choice) {
  auto port = std::make_unique<serial::DeviceCore>(choice.device_file,
                                                   LineSettings{.baud_rate = choice.baud_rate});
  TRY(port->Start());
  return port;
}

// A preset wins over custom bytes when both are given. Only a preset needs the model; custom bytes
// are sent as they are, with the checksum added here.
Result<std::string> FrameToSend(const DeviceExec& command) {
  if (command.preset.empty()) return zigbee_v2::WithChecksum(BytesFromDump(command.custom));

  if (command.model.empty()) {
    return Error("please specify a model when using preset, see --model-list for choices");
  }
  // Empty for an unknown model as well as for an unknown preset, so both end in the error below.
  if (const auto request = PresetFor(command.model, command.preset)) return Encode(*request);
  return Errorf("unknown preset command for model {}, see --preset-list for choices",
                command.model);
}

}  // namespace

Status DongleList::Run(std::string_view class_folder) const {
  if (only_receiver1 && only_receiver3) {
    return Error("options -vr1 and -vr3 cannot be used at the same time");
  }

  const std::vector<Port> ports = TRY(ListPorts(class_folder), "list serial port devices");
  if (ports.empty()) return kErrNoPorts;

  if (!no_header) PrintPortHeader();
  for (const Port& port : ports) {
    // Without a flag both kinds of receiver pass; with only_receiver1 the second half is false,
    // and the other way round. Other USB ports are skipped, so if there are ports but no receiver,
    // the result is a bare header and success.
    if ((port.IsReceiver1() && !only_receiver3) || (port.IsReceiver3() && !only_receiver1)) {
      PrintLine(port.String());
    }
  }
  return {};
}

Status PrintDevices(std::string_view class_folder) {
  const std::vector<Port> ports = TRY(ListPorts(class_folder), "list devices");
  if (ports.empty()) return kErrNoPorts;

  PrintPortHeader();
  for (const Port& port : ports) PrintLine(port.String());
  return {};
}

Status DongleExec::Run(const Context& context) const {
  // Missing options are found before the port is opened, so such a call leaves the device alone.
  if (port.device_file.empty()) return Error("please use -dev specify a device file");
  if (operation.empty()) return Error("please use -op to specify an operation to be performed");
  if (operation == kUpgradeFirmware && input_file.empty()) {
    return Error("please use -in to specify the firmware file to upgrade");
  }

  const std::unique_ptr<serial::Core> core = TRY(OpenPort(port));
  if (operation == kVersion) {
    PrintLine(TRY(DongleSession(*core).ReadVersion(context)));
    return {};
  }
  if (operation == kUpgradeFirmware) {
    return DongleSession(*core).UpgradeFirmware(context, input_file);
  }
  if (operation == "backup" || operation == "restore") {
    return Errorf("operation [{}] will be supported soon", operation);
  }
  return Errorf("operation [{}] not found", operation);
}

Status DeviceExec::Run(const Context& context) const {
  if (port.device_file.empty()) return Error("please specify device file");

  const std::unique_ptr<serial::Core> core = TRY(OpenPort(port));
  // These two presets are handled ahead of FrameToSend, so they need no model, and they wait for a
  // reply.
  if (preset == kUpgradeFirmware) return DongleSession(*core).UpgradeFirmware(context, file);
  if (preset == kVersion) {
    const Result<std::string> version = DongleSession(*core).ReadVersion(context);
    // The placeholder keeps a version line on standard output even on failure; the error is still
    // returned after it.
    PrintLine(version.value_or("0.0.0.0"));
    if (!version) return version.error();
    return {};
  }

  const std::string frame = TRY(FrameToSend(*this));
  return SendAndMonitor(context, *core, frame, timeout);
}

void PrintSupportedModels() { PrintLine(kMultiSensorModel); }

void PrintSupportedPresets(std::string_view model) {
  const std::vector<Preset> presets = PresetsOf(model.empty() ? kMultiSensorModel : model);
  if (presets.empty()) return;

  // PresetsOf yields presets for this model alone, in whatever case it was typed, so "V-MULTI" is
  // listed under the constant's spelling.
  fmt::print("{}: \n", kMultiSensorModel);
  for (const Preset& preset : presets) fmt::print("  {}\n", preset.name);
}

}  // namespace velmor::serial_cli
