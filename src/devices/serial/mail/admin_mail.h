// The mails that tell the administrator of a device that has left or fallen silent. The control
// manager sends them.

#pragma once

#include <string>
#include <string_view>

#include "base/rate_limit.h"
#include "base/work_queue.h"
#include "devices/serial/family/device.h"
#include "devices/serial/status/status_store.h"
#include "platform/peer/client.h"

namespace velmor::serial {

struct AdminMail {
  std::string subject;
  std::string body;
  // The kind of the mail and the device it tells of, which the mails are paced by; not sent.
  std::string about;

  static constexpr auto kFields =
      Fields(Field("Subject", &AdminMail::subject), Field("Body", &AdminMail::body));
};

// `host_name` is empty when it is not known. Times are shown in the local zone.
AdminMail DeviceLeftMail(const DeviceBasic& device, const Time& now, std::string_view host_name);
AdminMail DeviceOfflineMail(const DeviceStatus& status, std::string_view host_name);

// A mail is for a person, who learns nothing from the same news again a moment later: a device
// that keeps joining and leaving, or coming back and falling silent, is mailed about once, then at
// most once each ten minutes for each kind of mail, and all devices together get a few mails at
// once and then one a minute. What is held back is only traced.
class Mailer {
 public:
  explicit Mailer(peer::Client control_manager, Clock& clock = Clock::System());

  // Never waits, so it may be called on a port's read loop. A hub without mail settings is nothing
  // unusual, so a failure is only traced.
  void SendAdminMail(AdminMail mail);

 private:
  const peer::Client control_manager_;
  KeyedRateLimiter each_device_;
  KeyedRateLimiter all_devices_;
  WorkQueue queue_;
};

}  // namespace velmor::serial
