// The routes below "/eventtriggers" and "/timertriggers".

#pragma once

#include "net/http/router.h"
#include "services/control/managers/managers.h"
#include "services/control/triggers/trigger_store.h"

namespace velmor::control {

// A change is in force at the trigger manager, if that runs, by the time it is answered. Everything
// that is handed in must outlive the router.
void AddTriggerRoutes(const http::Router& api, const TriggerStore& events,
                      const TriggerStore& timers, const TriggerClient& manager);

}  // namespace velmor::control
