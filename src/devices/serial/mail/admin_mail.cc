#include "devices/serial/mail/admin_mail.h"

#include <utility>

#include "base/time_layout.h"
#include "platform/log/log.h"

namespace velmor::serial {
namespace {

constexpr size_t kMostWaiting = 256;

constexpr RateLimitOptions kEachDevice{
    .rate = 1.0 / 600, .burst = 1, .lifetime = 10min, .sweep_interval = 10min};
constexpr RateLimitOptions kAllDevices{
    .rate = 1.0 / 60, .burst = 20, .lifetime = 20min, .sweep_interval = 1h};

std::string Describe(std::string_view id, std::string_view name, std::string_view model) {
  return fmt::format("Device Id: {}\nDevice name: {}\nDevice model: {}\n", id, name, model);
}

std::string MailTime(const Time& time) {
  return FormatTime(time.Local(), "2006-01-02 03:04:05 PM MST");
}

AdminMail Signed(AdminMail mail, std::string_view host_name) {
  if (!host_name.empty()) {
    mail.subject = fmt::format("{} {}", host_name, mail.subject);
    mail.body += fmt::format("\nThe notification is sent by {} Velmor Loomix.", host_name);
  }
  mail.subject = "Loomix Notification: " + mail.subject;
  return mail;
}

Error Reworded(const Error& error) {
  const auto* refusal = error.As<peer::RefusalDetail>();
  return refusal != nullptr ? Errorf("request failed {}", refusal->status) : error;
}

}  // namespace

AdminMail DeviceLeftMail(const DeviceBasic& device, const Time& now, std::string_view host_name) {
  return Signed(
      {device.name + " has left",
       fmt::format("The rolling device has left in the control.\n\n{}Leaving time: {}\n",
                   Describe(device.device_id, device.name, device.model_name), MailTime(now)),
       "left " + device.device_id},
      host_name);
}

AdminMail DeviceOfflineMail(const DeviceStatus& status, std::string_view host_name) {
  return Signed({status.name + " is offline",
                 fmt::format("Your device appears to be offline.\nPlease check the connection.\n\n"
                             "{}Last seen: {}\n",
                             Describe(status.device_id, status.name, status.model_name),
                             MailTime(status.last_seen)),
                 "offline " + status.device_id},
                host_name);
}

Mailer::Mailer(peer::Client control_manager, Clock& clock)
    : control_manager_(std::move(control_manager)),
      each_device_(kEachDevice, clock),
      all_devices_(kAllDevices, clock),
      queue_(/*workers=*/1, kMostWaiting) {}

void Mailer::SendAdminMail(AdminMail mail) {
  if (!each_device_.Allow(mail.about) || !all_devices_.Allow("")) {
    log::Trace("Admin mail held back, too many were sent lately: {}", mail.subject);
    return;
  }
  const bool queued = queue_.Add([this, mail = std::move(mail)](const Context& context) {
    const Result<http::Reply> reply = control_manager_.PostJson(context, mail);
    if (!reply) log::Trace("Failed to send admin mail: {}", Reworded(reply.error()));
  });
  if (!queued) log::Trace("Failed to send admin mail: too many are waiting");
}

}  // namespace velmor::serial
