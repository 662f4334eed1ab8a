// Starting and stopping the MQTT manager.

#pragma once

#include "base/context.h"
#include "devices/mqtt/settings.h"

namespace velmor::mqtt_manager {

// Serves until `interrupt` ends or a client asks for the stop. Requests under way then finish, and
// the subscriptions end. Fails when a database or the listener cannot be opened.
Status RunServer(const Context& interrupt, const Settings& settings);

// Asks the server that runs with these settings to stop.
Status StopServer(const Settings& settings);

}  // namespace velmor::mqtt_manager
