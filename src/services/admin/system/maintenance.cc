#include "services/admin/system/maintenance.h"

#include "base/archive/zip_writer.h"
#include "base/file.h"
#include "base/lines.h"
#include "base/numbers.h"
#include "base/path.h"
#include "base/scratch_file.h"
#include "base/text.h"
#include "base/time_layout.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/system/crontab.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kNotAvailable = "N/A";
constexpr std::string_view kErrorMark = "ERROR: ";
// The shutdown settings are two short lines; they are read only as a regular file, so that a pipe
// in the file's place, which nobody fills, holds no request.
constexpr size_t kLargestShutdownFile = 64 << 10;

std::string ShutdownConfFile() { return JoinPath(CmConfDir(), "shutdown.conf"); }

// The advice for an error word of the version script.
std::string Suggestion(std::string_view word) {
  if (word == "ERR_NO_RECEIVER") {
    return "No Velmor Receiver detected. Please connect one and try again.";
  }
  if (word == "ERR_MULTIPLE_RECEIVERS") {
    return "Multiple Velmor Receivers detected. Please connect to only one Velmor Receiver to "
           "update at a time.";
  }
  return std::string(word);
}

// Adds the file `relative` of `folder`, as it is when opened: the log folders are written by the
// containers, so a link planted there must not bring a secret of the host into the archive that
// every signed-in user may download, nor a pipe hold the download for good, nor a device fill it
// without end. Such an entry, and a file past the bound, is left out and logged.
Status AddLogFile(archive::ZipWriter& zip, const std::string& folder, const std::string& relative,
                  std::string_view name) {
  Result<SharedFile> file = SharedFile::Open(folder, relative, kMaxSupportLogFileSize);
  if (!file) {
    const std::string path = JoinPath(folder, relative);
    if (file.Is(kErrOutsideFolder)) {
      ServiceLog()->Print(fmt::format("support log: {} is left out, a link", path));
      return {};
    }
    if (file.Is(kErrNotRegularFile) || file.Is(kErrTooLarge)) {
      ServiceLog()->Print(fmt::format("support log: {} is left out, {}", path,
                                      file.Is(kErrTooLarge) ? "too large" : "not a regular file"));
      return {};
    }
    return file.error();
  }
  const FileInfo& info = file->Info();
  return zip.Add({std::string(name), false, info.mode, info.ModifiedTime().Local()}, *file);
}

// Adds every file below `folder` under `prefix` and its path there, each folder in name order.
Status AddLogTree(archive::ZipWriter& zip, const std::string& folder, std::string_view prefix) {
  return WalkFolder(folder, [&](const FolderEntry& entry) -> Result<WalkStep> {
    if (entry.IsFolder()) return WalkStep::kContinue;
    const std::string relative = TRY(RelativePath(folder, entry.path));
    TRY(AddLogFile(zip, folder, relative, fmt::format("{}/{}", prefix, relative)));
    return WalkStep::kContinue;
  });
}

}  // namespace

Result<TimeOfDay> ParseTimeOfDay(std::string_view text) {
  const Halves parts = Cut(text, ":");
  const auto invalid = [text] { return Errorf("invalid time of day {}", Quote(text)); };
  if (!parts.found || parts.before.empty() || parts.before.size() > 2 ||
      !IsAllDigits(parts.before) || parts.after.size() != 2 || !IsAllDigits(parts.after)) {
    return invalid();
  }
  TimeOfDay time;
  time.hour = TRY(ParseInt<int>(parts.before));
  time.minute = TRY(ParseInt<int>(parts.after));
  if (time.hour > 23 || time.minute > 59) return invalid();
  return time;
}

std::string FormatTimeOfDay(const TimeOfDay& time) {
  return fmt::format("{:02}:{:02}", time.hour, time.minute);
}

Result<AutoShutdown> GetAutoShutdownConfig() {
  const Result<std::string> content = ReadRegularFile(ShutdownConfFile(), kLargestShutdownFile);
  if (!content) return AutoShutdown{};
  AutoShutdown config;
  for (const std::string_view line : SplitLines(*content).lines) {
    const std::vector<std::string> fields = SplitWords(line);
    if (fields.size() < 2) continue;
    if (fields[0] == "at") {
      config.at = TRY(ParseTimeOfDay(fields[1]));
    } else if (fields[0] == "enabled") {
      config.enabled = TRY(ParseBool(fields[1]));
    }
  }
  return config;
}

Status UpdateAutoShutdownConfig(bool enabled, const TimeOfDay& at) {
  const std::string target = ShutdownConfFile();
  ScratchFile scratch = TRY(ScratchFile::Create(FolderName(target), "shutdown*"));
  TRY(scratch.Get().Write(fmt::format("enabled {}\nat {}\n", enabled, FormatTimeOfDay(at))));
  TRY(scratch.Get().Sync());
  TRY(EditCommandsOnCrontab(enabled, {std::string(kAutoShutdownCommand)},
                            fmt::format("{} {} * * *", at.minute, at.hour)));
  return scratch.RenameTo(target);
}

ZigbeeVersionsRun ListZigbeeVersions(const Context& context) {
  HostCommandResult run = HostCommandOutput(context, ProgramScript("zigbee_version.sh"));
  ZigbeeVersionsRun result{.output = std::move(run.output)};
  if (run.status) {
    for (const std::string& line : Split(result.output, "\n")) {
      const std::vector<std::string> parts = Split(line, ":");
      if (parts.size() < 2) continue;
      if (Contains(parts[0], "latest")) {
        result.versions.latest = parts[1];
      } else if (Contains(parts[0], "zigbee")) {
        result.versions.installed = parts[1];
      }
    }
    return result;
  }
  const std::string_view trimmed = TrimSpace(result.output);
  if (trimmed.starts_with(kErrorMark)) {
    result.versions = {.latest = std::string(kNotAvailable),
                       .installed = std::string(kNotAvailable),
                       .suggestion = Suggestion(trimmed.substr(kErrorMark.size()))};
    return result;
  }
  result.status = std::move(run.status);
  return result;
}

HostCommandResult UpdateZigbeeFirmware(const Context& context) {
  return HostCommandOutput(context, ProgramScript("uzf.sh"));
}

std::string SupportLogName() {
  return fmt::format("velmor-support-log-{}.zip",
                     FormatTime(Time::Now().Local(), "20060102150405"));
}

Status CheckLogFolders() {
  for (const std::string& folder :
       {LoomixLogDir(), HostPath("var/log/velmorhub"), HostPath("var/log")}) {
    TRY(ListFolder(folder));
  }
  return {};
}

Status WriteSupportLog(Writer& target) {
  archive::ZipWriter zip(target);
  TRY(AddLogTree(zip, LoomixLogDir(), "loomix/log"));
  TRY(AddLogTree(zip, HostPath("var/log/velmorhub"), "var/log/velmorhub"));
  for (const FolderEntry& entry : TRY(ListFolder(HostPath("var/log")))) {
    if (entry.IsFolder()) continue;
    if (!entry.name.starts_with("syslog") && !entry.name.starts_with("zigbee")) continue;
    TRY(AddLogFile(zip, HostPath("var/log"), entry.name, fmt::format("var/log/{}", entry.name)));
  }
  return zip.Close();
}

}  // namespace velmor::admin
