// The control manager's calls to the coordinator of the settings file: the report of the hub's
// status, the pull of business calendars that its answer may call for, and the test of the login.

#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "net/http/client/client.h"
#include "services/control/calendars/calendar_store.h"
#include "services/control/configuration/settings_file.h"
#include "services/control/coordinator/hub_status.h"

namespace velmor::control {

// All methods may be called from any thread. Each request is limited to less than a minute.
class CoordinatorLink {
 public:
  // Both must outlive the link.
  CoordinatorLink(const SettingsFile& settings, const CalendarStore& calendars);

  // Reports, and pulls the calendars that have changed since the last good pull, if the answer says
  // that there are any. A failure has been logged, and the next report makes up for it.
  Status SendStatus(const Context& context, const coordinator::VssStatus& status);

  // Logs in under the hub's own account. A refusal is of the kind kErrCoordinatorLogin; false means
  // that the answer was no verdict at all.
  Result<bool> TestLogin(const Context& context) const;

 private:
  Status UpdateCalendars(const Context& context, const std::string& since) const;

  // Calls an operation under the one-time token, and gives the body of its success.
  Result<std::string> Call(const Context& context, std::string_view operation,
                           std::string body) const;
  Result<http::Reply> Post(const Context& context, std::string_view operation, std::string body,
                           http::Headers headers = {}) const;

  const SettingsFile& settings_;
  const CalendarStore& calendars_;
  // Kept for the life of the process, with the cookies that the coordinator sets.
  const http::Client http_;

  std::mutex mutex_;
  std::string calendars_updated_at_ = "0001-01-01T00:00:00Z";  // In the coordinator's own words.
};

}  // namespace velmor::control
