#include "services/admin/system/crontab.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "services/admin/host/host_file.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"
#include "services/admin/system/ssh.h"

namespace velmor::admin {
namespace {

constexpr size_t kCommandField = 6;

// One crontab edit at a time: each reads the file and replaces it whole.
std::mutex& CronLock() {
  static std::mutex lock;
  return lock;
}

void DisableUUM() {
  if (const Status disabled = EditCommandsOnCrontab(false, {std::string(kUUMCommand)}, {});
      !disabled) {
    ServiceLog()->Println({"fail to disable uum, ", disabled.error().Text()});
  }
}

}  // namespace

std::string CronLine(std::string_view schedule, std::string_view command) {
  return fmt::format("{} root {} >>{}", schedule, command, kCronLog);
}

std::string_view CronCommand(std::string_view line) {
  std::string_view rest = line;
  for (size_t field = 0;; ++field) {
    rest = TrimLeft(rest, " \t");
    if (rest.empty()) return {};
    const size_t end = std::min(rest.find_first_of(" \t"), rest.size());
    if (field == kCommandField) return rest.substr(0, end);
    rest.remove_prefix(end);
  }
}

bool EditCronLines(std::vector<std::string>& lines, bool enabled,
                   const std::vector<std::string>& commands, std::string_view schedule) {
  const auto scheduled = [&commands](std::string_view line) {
    const std::string_view command = CronCommand(line);
    return !command.empty() && std::ranges::find(commands, command) != commands.end();
  };
  bool changed = false;
  bool matched = false;
  std::vector<std::string> edited;
  edited.reserve(lines.size() + 1);
  for (std::string& line : lines) {
    if (!scheduled(line)) {
      edited.push_back(std::move(line));
      continue;
    }
    if (!enabled) {
      if (!line.starts_with('#')) {
        line = "# " + line;
        changed = true;
      }
      edited.push_back(std::move(line));
      continue;
    }
    if (matched) {
      changed = true;  // A second line of the command would run it twice.
      continue;
    }
    matched = true;
    std::string wanted = CronLine(schedule, CronCommand(line));
    changed = changed || wanted != line;
    edited.push_back(std::move(wanted));
  }
  if (enabled && !matched && !commands.empty()) {
    edited.push_back(CronLine(schedule, commands.front()));
    changed = true;
  }
  lines = std::move(edited);
  return changed;
}

Status EditCommandsOnCrontab(bool enabled, const std::vector<std::string>& commands,
                             std::string_view schedule) {
  if (commands.empty()) return Error("empty commands");
  if (enabled && commands.size() > 1) return Error("cannot enable multiple commands");
  const std::scoped_lock locked(CronLock());
  return RewriteHostFile(HostPath("etc/crontab"), "cron*.tab",
                         [&](std::vector<std::string>& lines) -> Result<bool> {
                           return EditCronLines(lines, enabled, commands, schedule);
                         });
}

bool DiagnosticsScheduled(const std::vector<std::string>& lines) {
  return std::ranges::any_of(lines, [](std::string_view line) {
    line = TrimSpace(line);
    return !line.starts_with('#') && CronCommand(line) == kDiagnosticsCommand;
  });
}

void PatchSystemFiles(const Context& context, bool on_hub) {
  DisableUUM();
  // Reading the state switches off an ssh unit that a denied account leaves enabled.
  if (on_hub) GetSSH(context).Ignore();
}

}  // namespace velmor::admin
