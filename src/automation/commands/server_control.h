// Requests from the command line to a running server.

#pragma once

#include <string_view>

#include "automation/web/request.h"
#include "net/url.h"
#include "value/configuration.h"

namespace velmor::commands {

// Whom to trust at `url`: the platform certificate on this hub, the system's roots elsewhere.
web::Trust TrustFor(const net::Url& url);

// Gets `path` from the server on this host whose port and certificate `section` names, and logs the
// reply or the failure on standard output.
void SendServerCommand(const Configuration& configuration, std::string_view section,
                       std::string_view path);

}  // namespace velmor::commands
