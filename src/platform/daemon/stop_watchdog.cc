#include "platform/daemon/stop_watchdog.h"

#include <cstdlib>

#include "platform/log/gatherer.h"
#include "platform/log/log.h"

namespace velmor {

StopWatchdog::~StopWatchdog() {
  tasks_.Cancel();
  stopping_.Cancel();
}

Status StopWatchdog::Arm(std::string title, Duration limit) {
  return tasks_.Spawn([this, title = std::move(title), limit](const Context& armed) {
    stopping_.Wait();
    if (!armed.Sleep(limit)) return;
    log::Warn("{} stopped without finishing its work", title);
    // No exit handler runs, so what waits to be sent goes first.
    log::Flush();
    std::_Exit(EXIT_SUCCESS);
  });
}

}  // namespace velmor
