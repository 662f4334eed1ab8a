// Runs jobs when their schedules say so.

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/cron/schedule.h"
#include "base/periodic.h"
#include "base/task.h"

namespace velmor::cron {

// Each firing is a task of its own, so a run that is still going holds back no other entry. An
// entry keeps the rule of every periodic job (base/periodic.h) and never overlaps itself, unless it
// is added as Overlap::kAllowed: a firing that comes while its last run is still going starts
// nothing, and the first such firing of a run is told to the scheduler's Notice. Firings that were
// missed, as when the clock is set forwards, are made up for by a single one. When the clock is
// set back by more than a minute, the schedules go on from its new time. All methods may be
// called from any thread, and all but Wait() and Close() from a job.
class Scheduler {
 public:
  using Job = std::function<void(const Context& context)>;
  using EntryId = uint64_t;  // Never 0.
  // Allowed only for jobs that are the user's to run as often as they fire, with a rule of their
  // own for a run that is still going.
  enum class Overlap { kNever, kAllowed };
  // Told the name of a job whose firing was skipped, once for each run that overran a firing,
  // under no lock of the scheduler.
  using Notice = SkippedRunNotice;

  // `clock` must outlive the scheduler; schedules are read in the zone of its times. Without a
  // `notice` a skipped firing is told by TellSkippedRun().
  explicit Scheduler(Clock& clock = Clock::System(), Notice notice = {})
      : clock_(clock), notice_(std::move(notice)) {}
  explicit Scheduler(Notice notice) : Scheduler(Clock::System(), std::move(notice)) {}
  ~Scheduler() { Close(); }

  // A schedule is asked for its next time at Start(), or here if that is past, and at each firing.
  // It is called under the scheduler's lock. `name` says which job a skipped firing was of.
  EntryId Add(Schedule schedule, Job job, std::string name = {}, Overlap overlap = Overlap::kNever);
  Result<EntryId> Add(std::string_view specification, Precision precision, Job job,
                      std::string name = {});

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
    std::string name;
    Overlap overlap = Overlap::kNever;
    Time planned_at;
    std::optional<Time> next;
    SingleRun run;
  };

  void KeepTime(const Context& context);

  // These two are called with `mutex_` held. The first gives the time of the next firing, and
  // the names of the jobs whose firings it skipped and has not told yet.
  std::optional<Time> FireDueEntries(std::vector<std::string>& skipped);
  void Wake();
  void Finished(EntryId id);
  void Tell(const std::vector<std::string>& skipped) const;

  Clock& clock_;
  const Notice notice_;
  mutable std::mutex mutex_;
  std::map<EntryId, Entry> entries_;
  EntryId last_id_ = 0;
  bool started_ = false;
  std::optional<CancelableContext> sleep_;
  TaskGroup jobs_;
  TaskGroup timekeeper_;
};

}  // namespace velmor::cron
