// Runs jobs when their schedules say so.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/clock.h"
#include "base/cron/schedule.h"
#include "base/task.h"

namespace velmor::cron {

// Each firing is a task of its own, so a run that is still going holds back no other. Firings that
// were missed, as when the clock is set forwards, are made up for by a single one. When the
// clock is set back by more than a minute, the schedules go on from its new time. All methods may
// be called from any thread, and all but Wait() and Close() from a job.
class Scheduler {
 public:
  using Job = std::function<void(const Context& context)>;
  using EntryId = uint64_t;  // Never 0.

  // `clock` must outlive the scheduler; schedules are read in the zone of its times.
  explicit Scheduler(Clock& clock = Clock::System()) : clock_(clock) {}
  ~Scheduler() { Close(); }

  // A schedule is asked for its next time at Start(), or here if that is past, and at each firing.
  // It is called under the scheduler's lock.
  EntryId Add(Schedule schedule, Job job);
  Result<EntryId> Add(std::string_view specification, Precision precision, Job job);

  // The job fires no more; runs that have begun go on. An unknown entry is no error.
  void Remove(EntryId id);

  // None while the scheduler is stopped, and for an entry that is unknown or will not fire again.
  std::optional<Time> NextFiring(EntryId id) const;

  // Stop() leaves the entries and the runs that have begun; the scheduler can be started again.
  Status Start();
  void Stop();

  // Waits until no job is running.
  void Wait();

  // Stops for good, ends the context of the running jobs and waits for them.
  void Close();

 private:
  struct Entry {
    void Plan(const Time& now);

    Schedule schedule;
    std::shared_ptr<const Job> job;
    Time planned_at;
    std::optional<Time> next;
  };

  void KeepTime(const Context& context);

  // These two are called with `mutex_` held. The first gives the time of the next firing.
  std::optional<Time> FireDueEntries();
  void Wake();

  Clock& clock_;
  mutable std::mutex mutex_;
  std::map<EntryId, Entry> entries_;
  EntryId last_id_ = 0;
  bool started_ = false;
  std::optional<CancelableContext> sleep_;
  TaskGroup jobs_;
  TaskGroup timekeeper_;
};

}  // namespace velmor::cron
