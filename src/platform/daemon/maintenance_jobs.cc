#include "platform/daemon/maintenance_jobs.h"

namespace velmor {

// What a job's waiter and its task share; it outlives whichever of them ends first.
struct MaintenanceJobs::Job {
  Work work;
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<Status> outcome;
  bool waited = false;  // A request waits for the outcome.
};

MaintenanceJobs::MaintenanceJobs(const Context& service, Report report)
    : report_(std::move(report)), tasks_(service) {}

MaintenanceJobs::~MaintenanceJobs() { Stop(); }

Result<std::shared_ptr<MaintenanceJobs::Job>> MaintenanceJobs::Begin(std::string_view kind,
                                                                     Work work, bool waited) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->waited = waited;
  {
    const std::lock_guard lock(mutex_);
    JobOutcome& outcome = outcomes_[std::string(kind)];
    if (outcome.state == JobOutcome::State::kRunning) return Error(kErrJobRunning);
    outcome = {.state = JobOutcome::State::kRunning, .started = Time::Now()};
  }

  const Status spawned =
      tasks_.Spawn([this, job, name = std::string(kind)](const Context& context) {
        const Status done = CatchExceptions([&] { return job->work(context); });
        {
          const std::lock_guard lock(mutex_);
          JobOutcome& outcome = outcomes_[name];
          outcome.state = done ? JobOutcome::State::kSucceeded : JobOutcome::State::kFailed;
          outcome.error = done ? std::nullopt : std::optional<Error>(done.error());
          outcome.ended = Time::Now();
        }
        bool unseen = false;
        {
          const std::lock_guard lock(job->mutex);
          job->outcome = done;
          unseen = !job->waited;
        }
        job->changed.notify_all();
        if (unseen && report_) report_(name, done);
      });
  if (!spawned) {
    const std::lock_guard lock(mutex_);
    outcomes_[std::string(kind)] = {.state = JobOutcome::State::kFailed,
                                    .error = spawned.error(),
                                    .started = Time::Now(),
                                    .ended = Time::Now()};
    return spawned.error();
  }
  return job;
}

Status MaintenanceJobs::Run(const Context& waiter, std::string_view kind, Work work) {
  const std::shared_ptr<Job> job = TRY(Begin(kind, std::move(work), true));
  std::unique_lock lock(job->mutex);
  const Status waited = waiter.Wait(lock, job->changed, [&] { return job->outcome.has_value(); });
  if (!waited) {
    job->waited = false;  // Its end is the report's to tell.
    return waited;
  }
  return *job->outcome;
}

Status MaintenanceJobs::Start(std::string_view kind, Work work) {
  TRY(Begin(kind, std::move(work), false));
  return {};
}

JobOutcome MaintenanceJobs::Outcome(std::string_view kind) const {
  const std::lock_guard lock(mutex_);
  const auto found = outcomes_.find(kind);
  return found != outcomes_.end() ? found->second : JobOutcome();
}

void MaintenanceJobs::Wait() { tasks_.Wait().Ignore(); }

void MaintenanceJobs::Stop() { tasks_.Stop(); }

}  // namespace velmor
