// The routes of backups and restores under "/api": making, downloading and forgetting the backup
// archive, and validating and restoring an uploaded one.

#pragma once

#include <functional>
#include <string>

#include "net/http/router.h"
#include "services/admin/access/access.h"
#include "services/admin/backup/backup_commands.h"
#include "services/admin/backup/backup_record.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/managers/control_manager.h"

namespace velmor::admin {

// What the routes use; it outlives them.
struct BackupRoutes {
  const Access& access;
  AsyncCommandState& commands;
  const ControlManagerClient& control;
  BackupRecord& record;
  HubBackups& backups;
  // Where a database server keeps the service's databases, which the repository then does not
  // hold; empty when they are files of the repository.
  std::string server_store;
  // The service's databases, closed while a command works on the repository and opened again.
  std::function<Status()> close_store;
  std::function<Status()> reopen_store;
  // Refreshes the service's own managed hub, found by `old_hub_id` when it is not empty.
  std::function<Status(std::string_view old_hub_id)> update_local_managed_hub;
  // Gives the built-in administrator the installation's default password.
  std::function<Status()> restore_default_user_password;
  // Notes the users' records before a restore replaces the databases; after it, ends the sessions
  // of the users whose records the restore changed (of all users when the note failed).
  std::function<Status()> note_users;
  std::function<Status()> end_changed_sessions;
};

// GET "/api/backupLoomixRepo", "/api/getBackupFilename", "/api/downloadBackupFile" and
// "/api/resetBackupFile"; POST "/api/validateLoomixRepo" and "/api/restoreLoomixRepo".
void AddBackupRoutes(http::Router& api, const BackupRoutes& routes);

// The major numbers of two versions, the first less the second: "6.2.4" and "6.0.1" give 0. Fails
// for a first part that is no decimal number, an empty version included.
Result<int64_t> CompareMajorVersion(std::string_view a, std::string_view b);

}  // namespace velmor::admin
