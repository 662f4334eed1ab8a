// The child process behind automation/functions/jq/pool.h.

#pragma once

#include "base/result.h"

namespace velmor::jq {

// Answers requests from the standard input until it ends. The process exits at once, whatever
// program it is running, when its parent has gone or when it has grown beyond a gigabyte.
Status Serve();

}  // namespace velmor::jq
