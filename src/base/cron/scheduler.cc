/*
 * Keeps a table of entries with their next firing times and runs the jobs that fall due. One
 * timekeeper task loops in KeepTime(): it fires what is due, then sleeps until the earliest next
 * time or until Wake() cancels the sleep. Jobs run as tasks of another group and report their end
 * through Finished(). The entries are shared under `mutex_`, which is released before the
 * timekeeper sleeps or tells of skipped firings.
 */
#include "base/cron/scheduler.h"

#include <fmt/format.h>

namespace velmor::cron {
namespace {

// A clock set back by no more than this only delays the next firing. Planning anew would repeat a
// firing that has just been.
constexpr Duration kSmallCorrection = 1min;

}  // namespace

void Scheduler::Entry::Plan(const Time& now) {
  planned_at = now;
  next = schedule(now);
}

Scheduler::EntryId Scheduler::Add(Schedule schedule, Job job, std::string name, Overlap overlap) {
  const std::lock_guard lock(mutex_);
  Entry& entry = entries_[++last_id_];
  entry.schedule = std::move(schedule);
  // Shared with the runs, so a job outlives the removal of its entry while a run is going.
  entry.job = std::make_shared<const Job>(std::move(job));
  entry.name = std::move(name);
  entry.overlap = overlap;
  if (started_) entry.Plan(clock_.Now());
  Wake();
  return last_id_;
}

Result<Scheduler::EntryId> Scheduler::Add(std::string_view specification, Precision precision,
                                          Job job, std::string name) {
  if (name.empty()) name = std::string(specification);
  return Add(TRY(Parse(specification, precision)), std::move(job), std::move(name));
}

void Scheduler::Remove(EntryId id) {
  const std::lock_guard lock(mutex_);
  entries_.erase(id);
}

std::optional<Time> Scheduler::NextFiring(EntryId id) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  return found != entries_.end() ? found->second.next : std::nullopt;
}

Status Scheduler::Start() {
  const std::lock_guard lock(mutex_);
  if (started_) return {};
  if (timekeeper_.Size() == 0) {
    // The new task's first look waits for `mutex_` and so sees the entries planned. If no task can
    // be had, the scheduler stays stopped.
    TRY(timekeeper_.Spawn([this](const Context& context) { KeepTime(context); }));
  }

  started_ = true;
  const Time now = clock_.Now();
  for (auto& [id, entry] : entries_) entry.Plan(now);
  Wake();
  return {};
}

void Scheduler::Stop() {
  const std::lock_guard lock(mutex_);
  started_ = false;
  // No Wake() is needed: the timekeeper at worst wakes at the old time, finds nothing due and
  // sleeps on.
  for (auto& [id, entry] : entries_) entry.next.reset();
}

void Scheduler::Wait() {
  jobs_.Wait().Ignore();  // Jobs have no outcome, and the group reports exceptions itself.
}

void Scheduler::Close() {
  Stop();
  // The timekeeper goes first, so that it starts no job once the jobs are being stopped. `mutex_`
  // must not be held here, since both groups may need it to finish.
  timekeeper_.Stop();
  jobs_.Stop();
}

void Scheduler::KeepTime(const Context& context) {
  while (!context.Done()) {
    const CancelableContext sleep = context.WithCancel();
    std::unique_lock lock(mutex_);
    // Set under the same lock as the look at the entries: a change made after the unlock cancels
    // this sleep even before it begins, and is not missed.
    sleep_ = sleep;
    std::vector<std::string> skipped;
    const std::optional<Time> next = FireDueEntries(skipped);
    lock.unlock();
    Tell(skipped);

    if (next) {
      clock_.SleepUntil(sleep, *next).Ignore();  // Being woken early only means looking again.
    } else {
      sleep.Wait();
    }
  }
}

std::optional<Time> Scheduler::FireDueEntries(std::vector<std::string>& skipped) {
  const Time now = clock_.Now();
  std::optional<Time> earliest;
  for (auto& [id, entry] : entries_) {
    // An entry planned at 12:00 is planned anew when the clock says 11:30, but keeps its time at
    // 11:59:30.
    if (entry.next && entry.planned_at - now > kSmallCorrection) entry.Plan(now);
    if (entry.next && *entry.next <= now) {
      const SingleRun::Firing firing =
          entry.overlap == Overlap::kNever ? entry.run.Fire() : SingleRun::Firing::kStart;
      if (firing == SingleRun::Firing::kSkipAndTell) {
        skipped.push_back(entry.name.empty() ? fmt::format("#{}", id) : entry.name);
      } else if (firing == SingleRun::Firing::kStart) {
        // With no thread to be had this firing is lost, and the next one tries again.
        const bool started =
            static_cast<bool>(jobs_.Spawn([this, id, job = entry.job](const Context& context) {
              // Also when the job ends with an exception, which its task reports.
              const struct Done {
                ~Done() { scheduler->Finished(id); }
                Scheduler* scheduler;
                EntryId id;
              } done{this, id};
              (*job)(context);
            }));
        // Fire() has let this run begin, and no task will report its end, so it is ended here;
        // otherwise later firings would be skipped.
        if (!started && entry.overlap == Overlap::kNever) entry.run.Finished();
      }
      // Planned from `now` and not from the old time, so a minute schedule that is an hour late
      // fires once.
      entry.Plan(now);
    }
    if (entry.next && (!earliest || *entry.next < *earliest)) earliest = entry.next;
  }
  return earliest;
}

void Scheduler::Wake() {
  if (sleep_) sleep_->Cancel();
}

void Scheduler::Finished(EntryId id) {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(id);
  // The entry may have been removed while its job ran. Ids are not reused, so no other entry can
  // be meant.
  if (found == entries_.end()) return;
  if (found->second.overlap == Overlap::kNever) found->second.run.Finished();
}

void Scheduler::Tell(const std::vector<std::string>& skipped) const {
  for (const std::string& name : skipped) {
    if (notice_) {
      notice_(name);
    } else {
      TellSkippedRun(name);
    }
  }
}

}  // namespace velmor::cron
