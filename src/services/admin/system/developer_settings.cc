#include "services/admin/system/developer_settings.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "services/admin/host/host_file.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/system/crontab.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kServiceSection = "Service";
constexpr std::string_view kEnvironmentPrefix = "Environment=";

// The section that a header line opens, or none for another line.
std::optional<std::string_view> SectionHeader(std::string_view line) {
  if (line.size() < 2 || !line.starts_with('[') || !line.ends_with(']')) return std::nullopt;
  return line.substr(1, line.size() - 2);
}

// The parts of an environment line split at each "=", or none for another line or one of fewer
// than three parts.
std::optional<std::vector<std::string>> EnvironmentParts(std::string_view line) {
  if (!line.starts_with(kEnvironmentPrefix)) return std::nullopt;
  std::vector<std::string> parts = Split(line, "=");
  if (parts.size() < 3) return std::nullopt;
  return parts;
}

}  // namespace

std::string UnitFilePath(bool on_hub, bool on_hub_x64) {
  return JoinPath(SystemdUnitDir(),
                  !on_hub || on_hub_x64 ? "velmorresolan.service" : "resolanhub.service");
}

void ReadUnitSettings(std::string_view unit, DeveloperSettings& settings) {
  std::string_view section;
  for (const std::string& raw : Split(unit, "\n")) {
    const std::string_view line = TrimSpace(raw);
    if (line.empty()) continue;
    if (const std::optional<std::string_view> header = SectionHeader(line)) {
      // Only the one "Service" section counts.
      if (section == kServiceSection) return;
      section = *header;
      continue;
    }
    if (section != kServiceSection) continue;
    const std::optional<std::vector<std::string>> parts = EnvironmentParts(line);
    if (!parts) continue;
    if ((*parts)[1] == kRunModeVariable) settings.use_debug_log = (*parts)[2] == "debug";
    if ((*parts)[1] == kDevelopImagesVariable) settings.use_dev_images = (*parts)[2] == "true";
    if (settings.use_debug_log && settings.use_dev_images) return;
  }
}

bool EditUnitLines(std::vector<std::string>& lines, const DeveloperSettings& settings) {
  bool changed = false;
  std::string section;
  for (std::string& line : lines) {
    std::string edited(TrimSpace(line));
    if (const std::optional<std::string_view> header = SectionHeader(edited)) {
      section = *header;
    } else if (section == kServiceSection) {
      if (const std::optional<std::vector<std::string>> parts = EnvironmentParts(edited)) {
        const std::string& name = (*parts)[1];
        if (name == kRunModeVariable) {
          edited = fmt::format("{}={}={}", (*parts)[0], name,
                               settings.use_debug_log ? "debug" : "release");
        } else if (name == kDevelopImagesVariable) {
          edited = fmt::format("{}={}={}", (*parts)[0], name,
                               settings.use_dev_images ? "true" : "false");
        }
      }
    }
    if (edited != line) {
      line = std::move(edited);
      changed = true;
    }
  }
  return changed;
}

DeveloperSettings GetDeveloperSettings(std::string_view unit_file) {
  DeveloperSettings settings;
  if (const Result<std::string> unit = ReadFile(unit_file)) ReadUnitSettings(*unit, settings);
  if (const Result<std::string> crontab = ReadFile(HostPath("etc/crontab"))) {
    settings.use_diag_log = DiagnosticsScheduled(Split(*crontab, "\n"));
  }
  return settings;
}

Status UpdateDeveloperSettings(std::string_view unit_file, const DeveloperSettings& settings) {
  TRY(RewriteHostFile(unit_file, "um*.service",
                      [&settings](std::vector<std::string>& lines) -> Result<bool> {
                        return EditUnitLines(lines, settings);
                      }));
  return EditCommandsOnCrontab(settings.use_diag_log, {std::string(kDiagnosticsCommand)},
                               kDiagnosticsSchedule);
}

}  // namespace velmor::admin
