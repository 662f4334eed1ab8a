// The mails that tell the administrator of a device that has left or fallen silent. The control
// manager sends them.

#pragma once

#include <string>
#include <string_view>

#include "base/work_queue.h"
#include "devices/serial/family/device.h"
#include "devices/serial/status/status_store.h"
#include "platform/peer/client.h"

namespace velmor::serial {

struct AdminMail {
  std::string subject;
  std::string body;

  static constexpr auto kFields =
      Fields(Field("Subject", &AdminMail::subject), Field("Body", &AdminMail::body));
};

// `host_name` is empty when it is not known. Times are shown in the local zone.
AdminMail DeviceLeftMail(const DeviceBasic& device, const Time& now, std::string_view host_name);
AdminMail DeviceOfflineMail(const DeviceStatus& status, std::string_view host_name);

class Mailer {
 public:
  explicit Mailer(peer::Client control_manager);

  // Never waits, so it may be called on a port's read loop. A hub without mail settings is nothing
  // unusual, so a failure is only traced.
  void SendAdminMail(AdminMail mail);

 private:
  const peer::Client control_manager_;
  WorkQueue queue_;
};

}  // namespace velmor::serial
