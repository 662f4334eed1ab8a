// The administration web service and coordinator, resolan: its start-up, in order, and then its
// listeners until they end.

#pragma once

#include "base/context.h"
#include "base/result.h"

namespace velmor::admin {

// Starts everything and serves until `context` ends or the main listener fails. A failure of the
// start is the error, with the message that the process ends with.
Status RunService(const Context& context);

}  // namespace velmor::admin
