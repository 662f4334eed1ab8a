#include "services/admin/host/reboot.h"

#include "services/admin/host/host_command.h"
#include "services/admin/host/host_waits.h"
#include "services/admin/logging/service_log.h"

namespace velmor::admin {

Status Reboot(const Context& context) {
  // The reboot goes on whatever "sync" says: all it could have done is lose a little more.
  RunHostCommand(context, OnHost({"sync"})).Ignore();
  return RunHostCommand(context, OnHost({"reboot", "-f"}));
}

DelayedReboot::DelayedReboot(RebootFunction reboot) : reboot_(std::move(reboot)) {}

void DelayedReboot::Start() {
  const Duration delay = HostWait(kRebootDelay);
  const Status spawned = tasks_.Spawn([this, delay](const Context& context) {
    if (!context.Sleep(delay)) return;
    if (const Status rebooted = reboot_(context); !rebooted) {
      ServiceLog()->Print(fmt::format("internal server error, {}", rebooted.error()));
    }
  });
  if (!spawned) ServiceLog()->Print(fmt::format("internal server error, {}", spawned.error()));
}

}  // namespace velmor::admin
