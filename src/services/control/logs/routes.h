// The routes below "/view/logs". Most of their failures are bare JSON strings.

#pragma once

#include "net/http/router.h"
#include "services/control/logs/log_folder.h"
#include "services/control/logs/logs_manager_client.h"

namespace velmor::control {

// `folder` and `logs_manager` must outlive the router.
void AddLogRoutes(const http::Router& api, const LogFolder& folder,
                  const LogsManagerClient& logs_manager);

}  // namespace velmor::control
