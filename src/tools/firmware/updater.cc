#include "tools/firmware/updater.h"

#include <cstdio>
#include <optional>

#include "base/file.h"
#include "base/io.h"
#include "base/path.h"
#include "base/time_layout.h"
#include "platform/installation/paths.h"
#include "tools/firmware/xmodem.h"

namespace velmor::firmware {
namespace {

constexpr int kExitUpdated = 0;
constexpr int kExitVersionRead = 1;
constexpr int kExitFailure = 255;

constexpr std::string_view kBuiltInPort = "ttyS4";
constexpr std::string_view kDongleModel = "6015";
constexpr std::string_view kDongleVendor = "0403";

constexpr std::string_view kArgumentError = "ERROR: argument error";
constexpr std::string_view kUsage =
    "USAGE: orlethan -f <firmware file> [-vhub] [-l <log file|stdout|stderr>]\n"
    "Please specify -vhub option for updating Velmor Hub.  Otherwise, output Zigbee device will "
    "be found automatically.";

struct Options {
  bool current_version = false;
  bool built_in_port = false;
  std::optional<std::string> firmware;
  std::string log = installation::Path("/var/log/orlethan.log");
};

// Options are whole words: there is no "-f=path", no second dash and no help.
std::optional<Options> ParseOptions(std::span<const std::string> arguments) {
  Options options;
  for (size_t index = 0; index < arguments.size(); ++index) {
    const std::string& word = arguments[index];
    const bool has_value = index + 1 < arguments.size();
    if (word == "-currentversion") {
      options.current_version = true;
    } else if (word == "-vhub") {
      options.built_in_port = true;
    } else if (has_value && (word == "-f" || word == "-file")) {
      options.firmware = arguments[++index];
    } else if (has_value && (word == "-l" || word == "-log")) {
      options.log = arguments[++index];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

int Fail(std::string_view line) {
  Say(line);
  return kExitFailure;
}

void SayFileError(std::string_view headline, const Error& error, std::string_view path) {
  Say(headline);
  Say(fmt::format("ERROR: {}: {}", SystemText(error), path));
}

class Updater {
 public:
  Updater(const Machine& machine, UpdateLog& log) : machine_(machine), log_(log) {}

  int Run(const Options& options) {
    const auto name = options.built_in_port ? std::string(kBuiltInPort) : FindDongle();
    if (!name) {
      log_.Line("ERROR: cannot find Zigbee device.");
      return Fail("NONE");
    }
    device_ = JoinPath(machine_.device_folder, *name);
    log_.Line("device: {}", device_);

    if (options.current_version) return PrintVersion();
    if (options.firmware) return Update(*options.firmware);

    Say(kArgumentError);
    log_.Line("{}", kUsage);
    return kExitFailure;
  }

 private:
  std::optional<std::string> FindDongle() {
    const auto names = usb::ListConverters(machine_.converter_folder);
    if (!names) {
      log_.Failure("scanDir devices", names.error());
      return std::nullopt;
    }

    for (const std::string& name : *names) {
      if (IsDongle(name)) return name;
    }
    return std::nullopt;
  }

  bool IsDongle(std::string_view name) {
    const Result<usb::UdevAnswer> answer = usb::AskUdev(name);
    if (!answer) {
      log_.Failure("fail to execute udevadm", answer.error());
      return false;
    }

    std::fputs(answer->complaints.c_str(), stderr);
    return answer->ids.model == kDongleModel && answer->ids.vendor == kDongleVendor;
  }

  int PrintVersion() {
    Result<DongleLink> dongle = DongleLink::Open(device_, machine_.waits, log_);
    if (!dongle) return Fail("ERROR");

    const Result<std::string> version = dongle->GetCurrentVersion();
    if (!version) return Fail(version.Is(kErrNoValidResponse) ? "NORESPONSE" : "ERROR");

    Say(*version);
    return kExitVersionRead;
  }

  int Update(const std::string& path) {
    // The image comes first: a dongle that has entered its boot loader stays there.
    log_.Line("firmware: {}", path);
    const std::optional<std::string> image = ReadImage(path);
    if (!image) return kExitFailure;

    log_.Line("Preparing to update device {}...", device_);
    Result<DongleLink> dongle = DongleLink::Open(device_, machine_.waits, log_);
    if (!dongle || !dongle->PrepareUpdate()) {
      log_.Line("ERROR: update init fail!");
      return Fail("ERROR: cannot access port");
    }

    log_.Line("firmware size = {}", image->size());
    log_.Line("Now updating...may take 5 mins.");
    const int64_t result = dongle->Transmit(*image);
    log_.Line("result = {} ({})", result, XmodemResultText(result));

    dongle->AwaitRestart();
    if (result < std::ssize(*image)) return Fail("ERROR: fail to update firmware");
    Say("SUCCESS");
    return kExitUpdated;
  }

  std::optional<std::string> ReadImage(const std::string& path) {
    const auto refuse = [&](std::string_view step, const Error& error) {
      SayFileError("ERROR: invalid firmware file", error, path);
      log_.Line("ERROR: cannot {} {}", step, path);
      return std::nullopt;
    };

    const Result<FileInfo> info = Stat(path);
    if (!info) return refuse("access", info.error());

    // A pipe would hold the update until something wrote to it, and opening a device can act on
    // it; a folder fails at its read, as it always has.
    Result<File> file = info->IsFolder() ? File::Open(path) : OpenRegularFile(path);
    if (file.Is(kErrNotRegularFile)) return refuse("open", kErrNotRegularFile);
    if (!file) return refuse("open", file.error());
    if (const Status rewound = file->Seek(0); !rewound) return refuse("seek", rewound.error());

    Result<std::string> image = ReadAll(*file, info->size);
    if (!image) return refuse("read", image.error());
    // A file cut short while it is read would else go out as a whole image.
    if (image->size() < info->size) return refuse("read", kErrUnexpectedEnd);
    return std::move(*image);
  }

  const Machine& machine_;
  UpdateLog& log_;
  std::string device_;
};

}  // namespace

int RunUpdater(std::span<const std::string> arguments, const Machine& machine) {
  const Time start = Time::Now().Local();
  const std::optional<Options> options = ParseOptions(arguments);
  if (!options) {
    Say(kArgumentError);
    return Fail(kUsage);
  }

  Result<UpdateLog> log = UpdateLog::Open(options->log);
  if (!log) {
    SayFileError("ERROR: cannot open log file", log.error(), options->log);
    return kExitFailure;
  }

  log->Line("orlethan: {}", FormatTime(start, "2006/01/02 15:04:05 MST"));
  return Updater(machine, *log).Run(*options);
}

}  // namespace velmor::firmware
