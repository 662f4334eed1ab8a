// The fixed waits of the appliance's operations: the reboot 3 s after a reply, the pauses of the
// Bluetooth controller, the stop watch of its process. Below a moved root HOST_WAIT_PERCENT (1 to
// 100) shortens every one of them to that share, so that system tests need not wait as long as a
// hub does; a hub, whose root is the real one, always waits the full time.

#pragma once

#include "base/duration.h"

namespace velmor::admin {

// How long the wait of `nominal` lasts here.
Duration HostWait(Duration nominal);

}  // namespace velmor::admin
