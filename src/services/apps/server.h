// The app service's process: the admin API on the loopback (or on LISTEN_IP), and the service
// manager with its user-service server.

#pragma once

#include "base/context.h"
#include "base/result.h"
#include "net/http/router.h"
#include "platform/log/log.h"
#include "services/apps/manager/manager.h"
#include "services/apps/settings.h"

namespace velmor::apps {

enum class StopMode {
  kWaitForRequests,  // Both servers finish what they have begun: "server start".
  kAtOnce,           // The process ends as soon as the stop is asked for: the system service.
};

// Serves until `interrupt` ends or GET "/server/stop" is asked for. Fails when the logging, the
// manager or the admin listener cannot be set up, or when that listener stops accepting.
Status RunServer(const Context& interrupt, const Settings& settings, StopMode mode);

// The admin API of `manager`, which it must not outlive. GET "/server/stop" cancels `running` once
// it has been answered.
http::Router AdminRoutes(Manager& manager, const CancelableContext& running,
                         const log::Logger& logger);

// "server stop": asks the running process to stop. Nothing listening is no failure; an answer
// other than success is.
Status StopServer(const Settings& settings);

}  // namespace velmor::apps
