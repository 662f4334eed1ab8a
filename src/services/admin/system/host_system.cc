#include "services/admin/system/host_system.h"

#include "base/text.h"

namespace velmor::admin {

Status PowerOff(const Context& context) {
  // As for a reboot, a failed "sync" only loses what it could not write.
  RunHostCommand(context, OnHost({"sync"})).Ignore();
  return RunHostCommand(context, OnHost({"shutdown", "-h", "now"}));
}

Status FactoryReset(const Context& context) {
  return RunHostCommand(context, ProgramScript("vhubreset.sh"));
}

Status SetHostname(const Context& context, std::string_view name) {
  return RunHostCommand(context, ProgramScript("sethost.sh", {std::string(name)}));
}

Result<std::vector<std::string>> ListTimezones(const Context& context) {
  HostCommandResult listed = HostCommandOutput(context, OnHost({"timedatectl", "list-timezones"}));
  TRY(std::move(listed.status));
  std::vector<std::string> zones;
  const std::string_view output = TrimSpace(listed.output);
  if (output.empty()) return zones;
  for (const std::string& line : Split(output, "\n")) zones.emplace_back(TrimSpace(line));
  return zones;
}

std::string ParseTimezone(std::string_view status) {
  for (const std::string& line : Split(TrimSpace(status), "\n")) {
    const std::vector<std::string> fields = SplitWords(line);
    if (fields.size() > 2 && fields[0] == "Time" && fields[1] == "zone:") return fields[2];
  }
  return {};
}

Result<std::string> GetTimezone(const Context& context) {
  HostCommandResult status = HostCommandOutput(context, OnHost({"timedatectl", "status"}));
  TRY(std::move(status.status));
  return ParseTimezone(status.output);
}

HostCommandResult SetTimezone(const Context& context, std::string_view zone) {
  if (zone.starts_with('-')) {
    return {.status = Error(kErrInvalidTimezone, "invalid time zone " + Quote(zone))};
  }
  return HostCommandCombinedOutput(context,
                                   OnHost({"timedatectl", "set-timezone", std::string(zone)}));
}

}  // namespace velmor::admin
