// Plain-text mail to the hub's administrators, through the server of the notification settings.

#pragma once

#include <string>

#include "base/context.h"
#include "net/http/router.h"
#include "services/control/configuration/settings_file.h"

namespace velmor::control {

// Each mail reads the settings anew and has a connection of its own, so any thread may send.
// Incomplete settings fail with kErrNoNotificationSettings.
class Mailer {
 public:
  // `settings` must outlive the mailer.
  explicit Mailer(const SettingsFile& settings) : settings_(settings) {}

  Status SendAdminMail(const Context& context, std::string subject, std::string body) const;
  Status SendTestNotificationMail(const Context& context) const;

 private:
  const SettingsFile& settings_;
};

// POST "/adminmail", by which the other managers send such mail.
void AddAdminMailRoute(const http::Router& internal, const Mailer& mailer);

}  // namespace velmor::control
