#include "services/admin/audio/audio_control.h"

#include "base/numbers.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/host/host_command.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/host/host_values.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kScript = "asoundctl.sh";

// The advice of the not-found text, unless the caller gives its own.
constexpr std::string_view kReplugAdvice =
    "Please try replugging the device, and if the issue persists, make sure the device is "
    "recognized by the system.";

// The error of a failed run: as it is when the script did not run to an exit status, else about
// `output`, the output that the call is about (empty when none is).
Error CatchCommandError(const HostCommandResult& run, const std::vector<std::string>& arguments,
                        std::string_view output) {
  if (!run.status.error().As<ExitStatus>()) return run.status.error();
  if (Contains(run.errors, "ALSA") && Contains(run.errors, "cannot find card")) {
    return AudioDeviceNotFoundError(output);
  }
  std::string line = JoinPath(BinDir(), kScript);
  for (const std::string& argument : arguments) line.append(" ").append(argument);
  return NonZeroExitError(line, run.errors);
}

Result<std::string> RunScript(const Context& context, const std::vector<std::string>& arguments,
                              std::string_view output) {
  HostCommandResult run = HostCommandOutputs(context, ProgramScript(kScript, arguments));
  if (!run.status) return CatchCommandError(run, arguments, output);
  return std::move(run.output);
}

}  // namespace

Error NonZeroExitError(std::string_view command, std::string_view error_output) {
  return Errorf(kErrNonZeroExit, "Command {} exited with a non-zero result: {}", Quote(command),
                error_output);
}

Error AudioDeviceNotFoundError(std::string_view device_name, std::string_view recommend_fix) {
  AudioDeviceNotFound detail;
  detail.device_name = std::string(device_name);
  detail.recommend_fix = std::string(recommend_fix);
  const std::string text = fmt::format("Audio device {} not found. {}", Quote(device_name),
                                       recommend_fix.empty() ? kReplugAdvice : recommend_fix);
  return Error(kErrAudioDeviceNotFound, text).With(std::move(detail));
}

Result<AudioDevice> ParseDeviceList(std::string_view line) {
  const std::vector<std::string> fields = Split(line, ";");
  Result<int64_t> index =
      fields.size() >= 3 ? ParseInt<int64_t>(fields[0]) : Result<int64_t>(Error("too few fields"));
  if (!index) return Errorf("invalid device info format {}", Quote(line));
  return AudioDevice{.index = *index,
                     .name = std::string(TrimSpace(fields[1])),
                     .description = std::string(TrimSpace(fields[2]))};
}

Result<std::vector<AudioDevice>> AudioCtl::ListDevice(const Context& context) const {
  const std::string output = TRY(RunScript(context, {"list"}, ""));
  std::vector<AudioDevice> devices;
  for (const std::string& raw : Split(output, "\n")) {
    const std::string_view line = TrimSpace(raw);
    if (line.empty()) continue;
    Result<AudioDevice> device = ParseDeviceList(line);
    if (!device) return device.error().Wrap("failed to parse line '{}'", line);
    devices.push_back(std::move(*device));
  }
  return devices;
}

Result<std::string> AudioCtl::CurrentDevice(const Context& context) const {
  return std::string(TrimSpace(TRY(RunScript(context, {"get-default"}, ""))));
}

// The script lists one device a line, so no device's name holds a control character.
Status AudioCtl::UseDevice(const Context& context, std::string_view name) const {
  if (!CheckHostText("device", name)) return AudioDeviceNotFoundError(name);
  TRY(RunScript(context, {"set-default", std::string(name)}, name));
  return {};
}

Status AudioCtl::TestDevice(const Context& context, std::string_view name) const {
  if (!CheckHostText("device", name)) return AudioDeviceNotFoundError(name);
  TRY(RunScript(context, {"test", std::string(name)}, name));
  return {};
}

}  // namespace velmor::admin
