/*
 * Reads the hub's settings file into typed records and answers questions about them.
 * GetHubIdFromSettings goes through LoadControlManagerConfig, so both share the default path and
 * the handling of a byte-order mark.
 */
#include "platform/installation/hub_settings.h"

#include "base/file.h"
#include "base/path.h"
#include "base/text.h"
#include "base/utf8.h"
#include "platform/installation/keys.h"
#include "platform/installation/paths.h"
#include "value/json.h"

namespace velmor::installation {

bool NotificationSettings::IsSet() const {
  return !host.empty() && port != 0 && !username.empty() && !password.empty() && !sender.empty() &&
         !recipient.empty();
}

Time MaintenanceSettings::Next(const Time& now) const {
  const CivilTime today = now.Civil();
  const Time start =
      Time::FromCivil({today.year, today.month, today.day, static_cast<int>(start_time_hour),
                       static_cast<int>(start_time_minutes)},
                      now.GetZone());
  // With a start at 02:30, a `now` of 01:00 or exactly 02:30 gives today's start, and 03:00 gives
  // tomorrow's.
  return start < now ? start.AddDays(1) : start;
}

Result<std::string> CoordinatorSettings::DecryptPassword() const {
  // The qualifier is needed: the bare name would find this member, which takes no argument.
  return installation::DecryptPassword(password);
}

Result<ControlManagerConfig> LoadControlManagerConfig(std::string_view path) {
  // The control manager and the administration service both write this file's folder.
  const std::string file = path.empty() ? HubSettingsFile() : std::string(path);
  const std::string content =
      TRY(ReadSharedFile(FolderName(file), BaseName(file), kLargestSharedSettingsFile));
  // The mark is no part of JSON, so it is cut off before decoding.
  return json::Decode<ControlManagerConfig>(TrimPrefix(content, utf8::kByteOrderMark));
}

Result<std::string> GetHubIdFromSettings(std::string_view path) {
  ControlManagerConfig config = TRY(LoadControlManagerConfig(path));
  if (config.server_id.empty()) return Error("missing ServerID (HubID)");
  // A member of a local is not moved implicitly on return, hence the explicit move.
  return std::move(config.server_id);
}

}  // namespace velmor::installation
