// The run of a daemon: SIGINT and SIGTERM as the end of a context, and the memory allocator set for
// a process that starts and ends many threads.

#pragma once

#include <functional>

#include "base/context.h"
#include "base/result.h"

namespace velmor {

// Calls `run` with a context that ends at the first SIGINT or SIGTERM, and gives its outcome. A
// daemon's main function calls this once, before it starts any thread: it first caps the number of
// the allocator's per-thread pools, so that what a burst of threads freed goes back to the system.
// The signals stay caught afterwards, so that one which comes late does not change how the process
// ends; SIGPIPE is ignored. `on_signal` is called on another thread at each signal, with their
// number so far.
Status RunUntilSignalled(const std::function<Status(const Context& context)>& run,
                         const std::function<void(int signals)>& on_signal = nullptr);

}  // namespace velmor
