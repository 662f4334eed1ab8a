// The nightly job that frees storage: it deletes the log files, the cameras' day folders and the
// readings that are older than the settings allow.

#pragma once

#include <mutex>
#include <string>

#include "base/cron/scheduler.h"
#include "services/control/configuration/settings_file.h"
#include "services/control/readings/sensor_database.h"

namespace velmor::control {

// All methods may be called from any thread.
class Maintenance {
 public:
  struct Folders {
    std::string logs;
    std::string media;
  };

  // What is referred to must outlive the object, and the scheduler must be closed before it ends.
  Maintenance(const SettingsFile& settings, Folders folders, SensorDatabase& readings,
              cron::Scheduler& scheduler, Clock& clock = Clock::System())
      : settings_(settings),
        folders_(std::move(folders)),
        readings_(readings),
        scheduler_(scheduler),
        clock_(clock) {}

  // Schedules the daily run for the time of the settings, in place of any earlier one. A time that
  // is none is logged, and leaves nothing scheduled.
  void ReloadCronSchedule();

 private:
  // Each step logs its own troubles, and stops no other.
  void Execute(const Context& context) const;
  void DeleteLogs(const Time& now) const;
  void DeleteMediaData(const Context& context, const Time& now) const;
  void DeleteReadings(const Context& context, const Time& now) const;

  const SettingsFile& settings_;
  const Folders folders_;
  SensorDatabase& readings_;
  cron::Scheduler& scheduler_;
  Clock& clock_;

  std::mutex mutex_;
  cron::Scheduler::EntryId entry_ = 0;
};

}  // namespace velmor::control
