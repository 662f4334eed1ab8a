/*
 * Takes the first two words as the name of a sub-command and parses the rest against that
 * sub-command's Syntax. The parsed arguments are copied into a command struct, whose Run does the
 * work and returns the Status that is passed back. Requests for the general help are answered
 * before the name is looked at. A bad option ends the process inside Parse, so the code after it
 * deals only with options that were accepted.
 */
#include "devices/serial/cli/command_line.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

#include "base/options/options.h"
#include "devices/serial/cli/commands.h"
#include "devices/serial/cli/usb_ports.h"

namespace velmor::serial_cli {
namespace {

using Words = std::span<const std::string>;

constexpr std::string_view kSummary = R"(Usage:  pimbrel COMMAND [OPTIONS]

A command line interface to interact with serial devices.

Commands:
  ls          - list recognized serial devices
  dongle exec - execute predefined operations on dongle
  device exec - configure a device with predefined device-specific or custom options
  help        - print this help
  version     - print executable version information

)";

constexpr std::string_view kDongleListExamples =
    "  pimbrels dongle ls\n"
    "  pimbrels dongle ls -vr3\n";

constexpr std::string_view kDongleExecExamples =
    "  pimbrels dongle exec -op version -dev /dev/path/to/device\n"
    "  pimbrels dongle exec -op upgrade-firmware -dev /dev/path/to/device -in "
    "upgrade/firmware.bin\n";

constexpr std::string_view kDeviceExecExamples =
    "  pimbrels device exec -model-list\n"
    "  pimbrels device exec -preset-list\n"
    "  pimbrels device exec -model v-multi -dev /dev/path/to/device -custom '50 07 00 10 00 00'\n";

void PrintUsage() {
  fmt::print("{}Examples:\n{}{}  pimbrels device ls\n{}  pimbrels help\n\n", kSummary,
             kDongleListExamples, kDongleExecExamples, kDeviceExecExamples);
}

// The options and the help of one sub-command.
struct Syntax {
  std::string_view name;
  std::vector<Option> options;
  std::string_view examples;

  void PrintHelp() const {
    fmt::print(stderr, "Options of {}:\n{}", name,
               DescribeOptions(options, OptionDialect::kSimple));
    fmt::print("Examples:\n{}", examples);
  }

  // The same `options` serve the parsing and the help, so an option added to the list appears in
  // both.
  Arguments Parse(Words words) const {
    return ParseOrExit([this] { PrintHelp(); }, options, words);
  }
};

Option BaudOption() { return {"baud", Option::kInteger, "baud rate", "115200"}; }

Option DeviceOption() {
  return {"dev", Option::kText, "device file for serial communication (required)"};
}

// A number beyond the range of an int is as good as its limit here.
int IntOption(const Arguments& arguments, std::string_view name) {
  // The limits apply before the cast, which alone would keep just the low 32 bits: 4294967297
  // would become 1, whereas here it becomes 2147483647.
  return static_cast<int>(std::clamp<int64_t>(
      arguments.Integer(name), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// For sub-commands whose Syntax lists both BaudOption and DeviceOption. An empty device file
// passes through here and is refused by the Run of the command.
PortChoice ChosenPort(const Arguments& arguments) {
  return {.device_file = arguments.Text("dev"), .baud_rate = IntOption(arguments, "baud")};
}

Status SubDongleList(Words words) {
  const Syntax syntax{"dongle ls",
                      {{"noheader", Option::kFlag, "print no csv header"},
                       {"vr1", Option::kFlag, "list Velmor Receiver 1 only"},
                       {"vr3", Option::kFlag, "list Velmor Receiver 3 only"}},
                      kDongleListExamples};
  const Arguments arguments = syntax.Parse(words);

  // Both receiver flags may be set at this point; DongleList::Run refuses the pair.
  const DongleList command{.only_receiver1 = arguments.Flag("vr1"),
                           .only_receiver3 = arguments.Flag("vr3"),
                           .no_header = arguments.Flag("noheader")};
  return command.Run(kTerminalClassFolder);
}

Status SubDongleExec(const Context& context, Words words) {
  const Syntax syntax{"dongle exec",
                      {BaudOption(),
                       DeviceOption(),
                       {"in", Option::kText, "input file required in the operation"},
                       {"op", Option::kText, "operation to be executed"}},
                      kDongleExecExamples};
  // Printing the help does not end the call. Without options the command still runs, and its error
  // about the missing -dev follows the help.
  if (words.empty()) syntax.PrintHelp();
  const Arguments arguments = syntax.Parse(words);

  const DongleExec command{.port = ChosenPort(arguments),
                           .operation = arguments.Text("op"),
                           .input_file = arguments.Text("in")};
  return command.Run(context);
}

Status SubDeviceExec(const Context& context, Words words) {
  const Syntax syntax{"tollick cli device set",
                      {BaudOption(),
                       {"custom", Option::kText, "hex encoded binary data"},
                       DeviceOption(),
                       {"file", Option::kText, "file to be supplied"},
                       {"model", Option::kText, "device model (required)"},
                       {"model-list", Option::kFlag, "print supported device models"},
                       {"preset", Option::kText, "preset command to run"},
                       {"preset-list", Option::kFlag, "print preset commands available"},
                       {"timeout", Option::kInteger, "timeout for responses in second", "2"}},
                      kDeviceExecExamples};
  const Arguments arguments = syntax.Parse(words);

  // Filled in before the flags are examined, because the listing of presets needs the model.
  // Nothing is opened until Run.
  const DeviceExec command{.port = ChosenPort(arguments),
                           .model = arguments.Text("model"),
                           .preset = arguments.Text("preset"),
                           .custom = arguments.Text("custom"),
                           .file = arguments.Text("file"),
                           .timeout = std::chrono::seconds(IntOption(arguments, "timeout"))};
  // The listings come first, so they work without -dev and win over a preset or custom bytes given
  // along with them. With both flags set, only the models are printed.
  if (arguments.Flag("model-list")) {
    PrintSupportedModels();
  } else if (arguments.Flag("preset-list")) {
    PrintSupportedPresets(command.model);
  } else if (command.preset.empty() && command.custom.empty()) {
    // There is nothing to send, so the port stays closed: "-model v-multi -dev
    // /dev/path/to/device" alone prints the help and, like the listings, counts as a success.
    syntax.PrintHelp();
  } else {
    return command.Run(context);
  }
  return {};
}

bool IsHelp(std::string_view word) { return word == "help" || word == "-h"; }

}  // namespace

Status RunCommandLine(const Context& context, Words words) {
  // At most two words, since `first` must not be asked for more than there are. Only these are
  // searched for a request for help: "dongle -h" prints the general usage, while in "dongle exec
  // -h" the -h is left to the parser of the sub-command.
  const Words names = words.first(std::min<size_t>(words.size(), 2));
  if (names.empty() || std::ranges::any_of(names, IsHelp)) {
    PrintUsage();
    return {};
  }

  if (names.size() == 2) {
    // Two names are certain here, which `subspan(2)` depends on. With exactly two words the
    // options are an empty span.
    const Words options = words.subspan(2);
    const bool list = names[1] == "ls" || names[1] == "list";
    const bool exec = names[1] == "exec" || names[1] == "run";
    if (names[0] == "dongle" && list) return SubDongleList(options);
    if (names[0] == "dongle" && exec) return SubDongleExec(context, options);
    // This listing has no Syntax: words that follow "device ls" are not looked at.
    if (names[0] == "device" && list) return PrintDevices(kTerminalClassFolder);
    if (names[0] == "device" && exec) return SubDeviceExec(context, options);
  }
  // Reached by a lone word such as "dongle" as well as by a pair that matches no sub-command.
  return Error("no operation");
}

}  // namespace velmor::serial_cli
