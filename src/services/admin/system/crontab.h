// The service's own lines in the host's system crontab "etc/crontab": each runs one of the hub
// image's scripts as "root" on a schedule, its output added to the end of the service's cron log,
// and is switched off by being commented out, so that switching it on again keeps its place.
//
//   TRY(EditCommandsOnCrontab(true, {std::string(kDiagnosticsCommand)}, "*/10 * * * *"));

#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"

namespace velmor::admin {

// The hub image's scripts that the service schedules. These are the host's paths, written into
// the crontab as they are.
inline constexpr std::string_view kDiagnosticsCommand = "/opt/velmorhub/vhubdiag.sh";
inline constexpr std::string_view kAutoShutdownCommand = "/opt/velmorhub/auto_shutdown.sh";
inline constexpr std::string_view kUUMCommand = "/opt/velmorhub/uum.sh";
inline constexpr std::string_view kBackupCommand = "/opt/velmorhub/loomix_backup.sh";
inline constexpr std::string_view kRestoreCommand = "/opt/velmorhub/loomix_restore.sh";

// Where the scheduled scripts' output goes, on the host.
inline constexpr std::string_view kCronLog = "/var/log/velmorhub/coordinator-cron.log";

// The schedule of the diagnostics job when it is on.
inline constexpr std::string_view kDiagnosticsSchedule = "*/10 * * * *";

// The service's line for `command`: "SCHEDULE root COMMAND >>LOG".
std::string CronLine(std::string_view schedule, std::string_view command);

// The command of a crontab line: its seventh field, when it has seven or more.
std::string_view CronCommand(std::string_view line);

// Switches the lines of `commands` on with `schedule` or off, in `lines`; tells whether anything
// changed. On: the first line of a command becomes the service's line, later ones are dropped, and
// without any the line of the (only) command is added at the end. Off: each line of a command that
// is not commented out gets "# " in front.
bool EditCronLines(std::vector<std::string>& lines, bool enabled,
                   const std::vector<std::string>& commands, std::string_view schedule);

// As EditCronLines(), on the host's crontab, which is rewritten only when something changed. Fails,
// touching nothing, for an empty list ("empty commands") and for switching on more than one command
// ("cannot enable multiple commands"), and when the crontab cannot be read or replaced. One edit
// runs at a time; thread-safe.
Status EditCommandsOnCrontab(bool enabled, const std::vector<std::string>& commands,
                             std::string_view schedule);

// Whether the diagnostics job is on: a line that is not commented out runs it.
bool DiagnosticsScheduled(const std::vector<std::string>& lines);

// The host's patches at every start of the service: the update manager's old job is switched off,
// which only logs a failure, and on a hub an account denied SSH has its ssh unit switched off. The
// host programs that this runs end with `context`.
void PatchSystemFiles(const Context& context, bool on_hub);

}  // namespace velmor::admin
