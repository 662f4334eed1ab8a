// The backup and the restore of the hub software, each a background command under the one-command
// flag. Both stop the containers, work on the repository folder while the service's databases are
// closed, start the containers again and report their progress in the command state.
//
// Whatever happens after a command has begun, its task ends by starting the containers again when
// it left them stopped, running the caller's completion (which opens the databases again), and
// releasing the one-command flag, in that order.

#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "base/task.h"
#include "platform/daemon/maintenance_jobs.h"
#include "services/admin/backup/backup_record.h"
#include "services/admin/containers/async_command.h"
#include "services/admin/containers/containers.h"
#include "services/admin/managers/control_manager.h"

namespace velmor::admin {

// The maintenance jobs' kinds of the commands.
inline constexpr std::string_view kBackupJob = "backup";
inline constexpr std::string_view kRestoreJob = "restore";

// Run once at the end of a command, before the flag is released.
using Completion = std::function<void()>;

// Thread-safe. Each command runs as one of the service's maintenance jobs, which end before the
// features that a command's completion calls.
class HubBackups {
 public:
  HubBackups(AsyncCommandState& commands, HubContainers& containers,
             const ControlManagerClient& control, BackupRecord& record, MaintenanceJobs& jobs)
      : commands_(commands),
        containers_(containers),
        control_(control),
        record_(record),
        jobs_(jobs) {}

  // Starts archiving the repository into `archive_path`, and gives the command's identifier. The
  // hub's information and dongles are asked first: when that fails, `done` runs, the flag is
  // released, and the error is returned. On success the archive replaces the one recorded before.
  Result<int64_t> BackupLoomixRepo(const Context& context, std::string archive_path,
                                   CommandFlag flag, Completion done);

  // Starts unpacking the archive at `archive_path`, whose checksum the caller has checked, over
  // the repository; with `restore_hub_id` false the hub keeps the identifier that "wcm.config"
  // holds now. An archive with any name outside the repository fails before anything is written.
  Result<int64_t> RestoreLoomixRepo(std::string archive_path, bool restore_hub_id, CommandFlag flag,
                                    Completion done);

 private:
  struct Run;

  Result<int64_t> Start(int operation, CommandFlag flag, Completion done,
                        std::function<Status(Run&)> work);
  Status Backup(Run& run, const std::string& archive_path, const std::string& loomix_info,
                const std::string& zigbee_info);
  Status Restore(Run& run, const std::string& archive_path, bool restore_hub_id);
  // Stops the hub software's containers for the command's work.
  Status StopContainers(Run& run);
  // The one attempt to start the containers again that the command makes itself.
  Status StartContainers(Run& run);

  AsyncCommandState& commands_;
  HubContainers& containers_;
  const ControlManagerClient& control_;
  BackupRecord& record_;
  MaintenanceJobs& jobs_;
};

}  // namespace velmor::admin
