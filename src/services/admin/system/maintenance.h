// Small upkeep of the hub: its daily automatic shutdown, the firmware of its Zigbee dongle, and the
// support log, an archive of the managers' and the host's logs for the maker's support.

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/io.h"
#include "base/result.h"
#include "services/admin/host/host_command.h"

namespace velmor::admin {

struct TimeOfDay {
  int hour = 0;
  int minute = 0;

  bool operator==(const TimeOfDay&) const = default;
};

// An hour of one or two digits from 0 to 23, ":", and a minute of exactly two digits: "7:05".
Result<TimeOfDay> ParseTimeOfDay(std::string_view text);
// "07:05".
std::string FormatTimeOfDay(const TimeOfDay& time);

struct AutoShutdown {
  bool enabled = false;
  std::optional<TimeOfDay> at;
};

// The auto shutdown of "shutdown.conf" in the service's configuration folder: lines "enabled true"
// and "at 18:05", a later one overriding an earlier one, other lines passed over. Without the file
// it is off, at no time. Fails for a value that does not read.
Result<AutoShutdown> GetAutoShutdownConfig();

// Writes "shutdown.conf" anew and switches the host crontab's line of the hub image's shutdown
// script on, every day at `at`, or off. On failure both stay as they were.
Status UpdateAutoShutdownConfig(bool enabled, const TimeOfDay& at);

struct ZigbeeVersions {
  std::string latest;      // The newest firmware offered.
  std::string installed;   // The dongle's.
  std::string suggestion;  // Advice for the user when the version script reports an error.
};

struct ZigbeeVersionsRun {
  ZigbeeVersions versions;
  std::string output;  // What the script printed.
  Status status;
};

// Runs the program folder's "zigbee_version.sh": lines of a name, ":" and a value give "latest"
// (a name holding "latest") and "installed" (one holding "zigbee"). A script that fails after
// printing "ERROR: " and an error word gives "N/A" for both and a suggestion, without an error.
ZigbeeVersionsRun ListZigbeeVersions(const Context& context);

// Runs the program folder's "uzf.sh", which updates the dongle's firmware.
HostCommandResult UpdateZigbeeFirmware(const Context& context);

// The largest log file that the support log takes; a larger one is left out.
inline constexpr uint64_t kMaxSupportLogFileSize = uint64_t{2} << 30;

// A support-log archive's file name, by the local time to the second.
std::string SupportLogName();

// Whether the folders of the support log can all be listed, so that a download can be refused
// before anything of it is sent.
Status CheckLogFolders();

// Writes the support log to `target` as a zip archive, file by file as they are read: every file
// below the managers' log folder as "loomix/log/...", every file below the host's
// "var/log/velmorhub" as "var/log/velmorhub/...", and the host's "var/log" files whose names begin
// with "syslog" or "zigbee" as "var/log/NAME", each folder in name order, with their times and
// modes. Only regular files within kMaxSupportLogFileSize are taken, each as long as it was when
// opened; links and the rest are left out and logged. The first file or folder that cannot be read
// fails it.
Status WriteSupportLog(Writer& target);

}  // namespace velmor::admin
