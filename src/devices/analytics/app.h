// The video-analytics server manager, put together: the registry over its two stores, the virtual
// servers, and event intake with its client of the trigger manager.

#pragma once

#include <memory>

#include "devices/analytics/configuration.h"
#include "devices/analytics/events.h"
#include "devices/analytics/registry.h"
#include "devices/analytics/virtual_servers.h"
#include "net/http/router.h"

namespace velmor::analytics {

class App {
 public:
  // Opens both stores and fills the caches. Fails with the storage's error.
  static Result<std::unique_ptr<App>> Open(const Configuration& configuration);

  App(std::unique_ptr<storage::Storage> devices, std::unique_ptr<storage::Storage> bindings,
      ReadingSender send);

  // The REST API. It must not be served after the App has gone.
  http::Router Routes();

 private:
  Registry registry_;
  VirtualServers virtual_servers_;
  EventIntake events_;
};

}  // namespace velmor::analytics
