// The HTTPS API of the trigger server.

#pragma once

#include <functional>

#include "automation/triggers/manager.h"
#include "net/http/router.h"
#include "platform/log/log.h"

namespace velmor::triggers {

struct ServerLoggers {
  log::Logger general;
  log::Logger traffic;  // Readings and their refusals.
};

// `stop` only begins the shutdown. `manager` must outlive the requests.
http::Router Routes(Manager& manager, const ServerLoggers& loggers, std::function<void()> stop);

}  // namespace velmor::triggers
