// The HTTP server of the management API: routing, and the answers that no route gives itself.

#pragma once

#include <span>

#include "net/http/server.h"
#include "services/logs/api/route.h"
#include "services/logs/logging/logger.h"
#include "services/logs/settings/server_options.h"

namespace velmor::logs {

// A handler's error is logged and answered 500 without a body. In `development` the reply shows the
// error, and the API's description is served.
class ManagementServer {
 public:
  // Of two routes that fit a request the earlier is taken.
  ManagementServer(std::span<const Route> routes, LogRouter& log_router, bool development);

  Status Start(const ServerConfigOptions& options);

  // Gives the requests in progress some seconds to finish.
  void Stop();

 private:
  http::Handler MakeRouter(std::span<const Route> routes) const;
  http::Response AnswerFailure(const Error& error) const;
  void ReportUnhandled(const Error& error) const;

  const Logger logger_;
  const Logger hosting_logger_;
  const bool development_;
  bool serving_ = false;
  http::Server server_;
};

}  // namespace velmor::logs
