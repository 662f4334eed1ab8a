// The host's restart. Settings that take effect only at the next start (network, Wi-Fi country,
// LTE, time zone, SSH, developer settings) answer their request first and restart the host a
// moment later through a DelayedReboot.

#pragma once

#include <functional>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"
#include "base/task.h"

namespace velmor::admin {

// How long after a change's reply the host restarts.
inline constexpr Duration kRebootDelay = std::chrono::seconds(3);

// Runs "sync" on the host, whose failure does not matter, then "reboot" "-f". Gives the error of
// the second. Below a moved root only stand-ins below it can run.
Status Reboot(const Context& context);

// Restarts the host kRebootDelay after Start(), as HostWait() shortens it. Thread-safe; tasks
// still waiting when it ends are cancelled.
class DelayedReboot {
 public:
  using RebootFunction = std::function<Status(const Context&)>;

  explicit DelayedReboot(RebootFunction reboot = Reboot);

  // Starts one waiting task, and returns at once: two changes in a row start two. A failed
  // reboot is logged as "internal server error, " and the cause; nobody waits for it.
  void Start();

 private:
  RebootFunction reboot_;
  TaskGroup tasks_;  // Last, so that the tasks end before the rest.
};

}  // namespace velmor::admin
