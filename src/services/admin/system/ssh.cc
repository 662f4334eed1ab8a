#include "services/admin/system/ssh.h"

#include "base/text.h"
#include "services/admin/host/host_file.h"
#include "services/admin/host/host_paths.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {
namespace {

constexpr std::string_view kDenyKeyword = "DenyUsers";
constexpr std::string_view kAllowKeyword = "#DenyUsers";

std::string SshdConfig() { return HostPath("etc/ssh/sshd_config"); }

std::string SwitchLine(bool allowed) {
  return fmt::format("{} {}", allowed ? kAllowKeyword : kDenyKeyword, kHostAccount);
}

// Runs one step of switching the unit off; neither its failure nor its output stops the next.
void RunUnitCommand(const Context& context, std::string_view verb) {
  const HostCommandResult ran =
      HostCommandCombinedOutput(context, OnHost({"systemctl", std::string(verb), "ssh"}));
  if (!ran.status)
    ServiceLog()->Print(fmt::format("systemctl {} ssh: {}", verb, ran.status.error()));
  if (!ran.output.empty()) ServiceLog()->Print(ran.output);
}

}  // namespace

std::optional<bool> ReadSwitchLine(std::string_view line) {
  if (!Contains(line, kDenyKeyword)) return std::nullopt;
  const std::vector<std::string> fields = SplitWords(line);
  if (fields.size() >= 2 && fields[1] != kHostAccount) return std::nullopt;
  if (fields[0] == kAllowKeyword) return false;
  if (fields[0] == kDenyKeyword) return true;
  return std::nullopt;
}

bool SetSwitchLine(std::vector<std::string>& lines, bool allowed) {
  for (std::string& line : lines) {
    if (!ReadSwitchLine(line)) continue;
    std::string wanted = SwitchLine(allowed);
    if (line == wanted) return false;
    line = std::move(wanted);
    return true;
  }
  if (allowed) return false;
  lines.push_back(SwitchLine(false));
  return true;
}

Result<bool> GetSSH(const Context& context) {
  const HostCommandResult unit =
      HostCommandOutput(context, OnHost({"systemctl", "is-enabled", "ssh"}));
  // "disabled", "masked" and "static" end with a failure as well; only the word counts.
  if (TrimSpace(unit.output) != "enabled") return false;
  const std::vector<std::string> lines = TRY(ReadHostLines(SshdConfig()));
  for (const std::string& line : lines) {
    const std::optional<bool> denied = ReadSwitchLine(line);
    if (!denied) continue;
    if (!*denied) return true;
    ServiceLog()->Print(fmt::format(
        "{} account is disabled but sshd is enabled, needs to disable sshd", Quote(kHostAccount)));
    RunUnitCommand(context, "stop");
    RunUnitCommand(context, "disable");
    return false;
  }
  return true;
}

HostCommandResult SetSSH(const Context& context, bool enable) {
  const Result<bool> on = GetSSH(context);
  if (!on) return {.status = on.error()};
  if (*on == enable) return {};
  if (Status rewritten = RewriteHostFile(SshdConfig(), "tmp",
                                         [enable](std::vector<std::string>& lines) -> Result<bool> {
                                           return SetSwitchLine(lines, enable);
                                         });
      !rewritten) {
    return {.status = std::move(rewritten)};
  }
  return HostCommandCombinedOutput(context,
                                   OnHost({"systemctl", enable ? "enable" : "disable", "ssh"}));
}

}  // namespace velmor::admin
