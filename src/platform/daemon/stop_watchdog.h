// A device, a peer or a file that hangs must not keep a daemon from stopping.

#pragma once

#include <string>

#include "base/task.h"

namespace velmor {

// Ends the process with the status 0 unless it is destroyed within a limit after the stop began.
class StopWatchdog {
 public:
  // The stop begins when `stopping` ends, or at BeginStop().
  explicit StopWatchdog(const Context& stopping) : stopping_(stopping.WithCancel()) {}
  ~StopWatchdog();

  // `title` names the daemon in the log.
  Status Arm(std::string title, Duration limit);

  void BeginStop() const { stopping_.Cancel(); }

 private:
  CancelableContext stopping_;
  TaskGroup tasks_;
};

}  // namespace velmor
