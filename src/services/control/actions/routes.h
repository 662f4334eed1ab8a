// The routes of actions. Everything that they are handed must outlive the router.

#pragma once

#include "net/http/router.h"
#include "services/control/actions/action_backups.h"
#include "services/control/actions/action_store.h"
#include "services/control/logs/logs_manager_client.h"

namespace velmor::control {

// "/actions", without the runs.
void AddActionRoutes(const http::Router& api, const ActionStore& actions);

// "/baseproperties".
void AddBasePropertyRoutes(const http::Router& api, const BasePropertyStore& properties);

// What the action manager answers: runs, and the component specification.
void AddRunRoutes(const http::Router& api, const ActionClient& manager,
                  const LogsManagerClient& logs);

// "/backup/actions" and "/restore/actions".
void AddBackupRoutes(const http::Router& api, ActionBackups& backups);

}  // namespace velmor::control
