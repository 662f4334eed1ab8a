/*
 * Reads the hub's network settings and changes them through scripts. A reading starts from the LTE
 * link where there is one, then a saved status file or the network manager's device list, and is
 * refined with `nmcli` details of the chosen device. A change writes the settings to a private
 * temporary file, whose path the script receives. Command output is gathered along the way, so
 * that a failed reading can still show what was seen.
 */
#include "services/admin/network/interfaces.h"

#include "base/file.h"
#include "base/path.h"
#include "services/admin/network/wifi.h"

namespace velmor::admin {
namespace {

// Runs a network script with a private settings file holding `content`, which is removed after.
HostCommandResult RunWithSettingsFile(const Context& context, std::string_view script,
                                      std::string_view prefix, std::string_view content) {
  // The file holds a passphrase, so it lies in a folder that only this service can enter.
  Result<TemporaryFolder> folder = TemporaryFolder::Create(prefix);
  if (!folder) return {folder.error(), {}};
  const std::string path = folder->Path("settings");
  if (Status written = WriteFile(path, content, kPrivateFileMode); !written) {
    return {written.error(), {}};
  }
  // The folder lives until this function returns, so the script finds its file for as long as the
  // command runs.
  return HostCommandCombinedOutput(context, ProgramScript(script, {path}));
}

// Ends each piece with a newline so that outputs do not run together: "a" and then "b" give
// "a\nb\n", while nothing added to nothing stays empty.
void Collect(std::string& output, std::string_view more) {
  output.append(more);
  if (!output.empty() && output.back() != '\n') output.push_back('\n');
}

}  // namespace

// The file is parsed once and kept, even when it is empty; while it cannot be read, each call
// tries again. Its text joins `output` only on the call that reads it. The result is a copy, which
// the caller may move from.
std::optional<GeneralNICSettings> NetworkInterfaces::CachedStatus(std::string& output) {
  const std::lock_guard lock(mutex_);
  if (!status_file_) {
    if (const Result<std::string> text =
            ReadRegularFile(JoinPath(places_.data_folder, "netdev.stat"), kLargestNetworkFile)) {
      status_file_ = ParseDeviceListing(*text);
      if (!text->empty()) Collect(output, "netdev.stat\n" + *text);
    }
  }
  return status_file_;
}

InterfaceReading NetworkInterfaces::GetNICSettings(const Context& context) {
  InterfaceReading reading;
  std::optional<LTESettings> lte;
  if (lte_ != nullptr) {
    Result<LTEState> state = lte_->GetLTESettings(context);
    if (!state) return {.status = state.error()};
    // With LTE on, the link's own state is the whole answer and no device is looked up.
    if (state->lte.lte_mode.value_or(false)) {
      reading.settings = {.wifi = std::move(state->hotspot),
                          .lte = std::move(state->lte),
                          .wan = std::move(state->wan)};
      return reading;
    }
    // Set aside because `result` is replaced as a whole further down; it is put back just before
    // the return.
    lte = std::move(state->lte);
  }

  GeneralNICSettings& result = reading.settings;
  // Asked on every call, since the kept status file may tell of an earlier mode; the answer
  // overrides its ap_mode.
  const bool access_point = IsAPMode(places_);
  if (std::optional<GeneralNICSettings> cached = CachedStatus(reading.output)) {
    result = std::move(*cached);
    result.ap_mode = access_point;
  } else if (access_point) {
    result = {.ap_mode = true, .type = "wifi"};
  } else {
    HostCommandResult devices = HostCommandOutput(context, Direct({"nmcli", "dev", "stat"}));
    if (!devices.status) return {.status = devices.status, .output = std::move(reading.output)};
    result = ChooseDevice(devices.output);
  }

  // A copy, because `result`, which holds the name, is overwritten inside the block.
  const std::optional<std::string> device = result.wifi.nic.device;
  if (!result.ap_mode && device) {
    HostCommandResult shown = HostCommandOutput(context, Direct({"nmcli", "dev", "show", *device}));
    Collect(reading.output, shown.output);
    // The settings found so far and the output go back along with the failure.
    if (!shown.status) {
      reading.status = shown.status;
      return reading;
    }
    // The network manager's word replaces everything that the status file said.
    result = ParseDeviceListing(shown.output);
    // A device without a connection has no profile to ask about, so the second command is skipped.
    if (const std::string connection = result.wifi.nic.connection.value_or("");
        !connection.empty()) {
      HostCommandResult profile =
          HostCommandOutput(context, Direct({"nmcli", "-f", "ipv4.method,802-11-wireless.hidden",
                                             "conn", "show", connection}));
      Collect(reading.output, profile.output);
      if (!profile.status) {
        reading.status = profile.status;
        return reading;
      }
      const GeneralNICSettings extra = ParseDeviceListing(profile.output);
      // Only what the profile states is taken over; a missing method or hidden flag leaves the
      // value from the device listing.
      if (!extra.wifi.nic.method.empty()) result.wifi.nic.method = extra.wifi.nic.method;
      if (extra.wifi.ssid_hidden) result.wifi.ssid_hidden = extra.wifi.ssid_hidden;
    }
  }
  if (lte) result.lte = std::move(*lte);
  return reading;
}

HostCommandResult NetworkInterfaces::UpdateNICSettings(const Context& context,
                                                       const NICSettings& settings) {
  return RunWithSettingsFile(context, "wiredinit.sh", "wired", WiredSettingsFile(settings));
}

// Keeps the script's own failure apart from the service's: a script that exits with 3 gives
// exit_code 3 and leaves outcome.status alone, while an unwritable settings file sets
// outcome.status.
WiFiScriptOutcome NetworkInterfaces::InitWifi(const Context& context,
                                              const WiFiSettings& settings) {
  HostCommandResult ran =
      RunWithSettingsFile(context, "wifiinit.sh", "wifi", WiFiSettingsFile(settings));
  WiFiScriptOutcome outcome{.output = std::move(ran.output)};
  if (ran.status) return outcome;
  // Only the exit status tells how the script did: -1 when it could not start or a signal ended
  // it. Failing to write the settings file is a failure of the service's own.
  if (const ExitStatus* exit = ran.status.error().As<ExitStatus>()) {
    outcome.exit_code = exit->code;
  } else if (ran.status.error().Is(kErrNotStarted)) {
    outcome.exit_code = -1;
  } else {
    outcome.status = ran.status;
  }
  return outcome;
}

}  // namespace velmor::admin
