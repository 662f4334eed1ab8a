#include "base/task.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/handle.h"

namespace velmor {
namespace {

constexpr Duration kIdleThreadLifetime = 10s;

}  // namespace

struct TaskGroup::State {
  void Finish(Status outcome) {
    const std::lock_guard lock(mutex);
    if (first_failure) first_failure = std::move(outcome);
    if (--running == 0) emptied.notify_all();
  }

  Context context;
  std::mutex mutex;
  std::condition_variable emptied;
  size_t running = 0;
  Status first_failure;
};

// Idle threads are reused newest first, so that the surplus after a burst stays idle and ends. A
// thread that ends is joined by one that is idle, woken for it, or else by the next one to become
// idle; the last idle thread stays, so that there is always one to do it. Starting a task never
// waits for a join.
class TaskGroup::Pool {
 public:
  struct Job {
    std::unique_ptr<Task> task;
    std::shared_ptr<State> group;
  };

  // Never destroyed: idle threads may still be waiting in it when the process exits.
  static Pool& Instance() {
    static Pool& pool = *std::make_unique<Pool>().release();
    return pool;
  }

  Status Submit(Job job) {
    std::unique_lock lock(mutex_);
    if (idle_.empty()) {
      lock.unlock();
      return StartThread(std::move(job));
    }
    const std::shared_ptr<Worker> worker = std::move(idle_.back());
    idle_.pop_back();
    worker->next = std::move(job);
    lock.unlock();
    worker->assigned.notify_one();
    return {};
  }

  void StopIdleThreads() {
    std::unique_lock lock(mutex_);
    std::vector<std::thread> ending = std::exchange(ended_, {});
    for (const std::shared_ptr<Worker>& worker : std::exchange(idle_, {})) {
      worker->leave = true;
      worker->assigned.notify_one();
      ending.push_back(std::move(worker->thread));
    }
    lock.unlock();
    for (std::thread& thread : ending) thread.join();
  }

  PoolThreads Count() {
    const std::lock_guard lock(mutex_);
    return {.idle = idle_.size(), .ended = ended_.size()};
  }

  void SetIdleLifetime(Duration lifetime) { idle_lifetime_ = lifetime; }

 private:
  struct Worker {
    std::condition_variable assigned;
    Job next;
    bool leave = false;
    bool join_ended = false;  // Asked to join the threads that have ended.
    std::thread thread;       // Taken by whoever joins it.
  };

  Status StartThread(Job job) {
    // Pool threads inherit a mask that leaves the process's signals to its main thread, and turns
    // a write to a closed pipe into an error.
    sigset_t blocked;
    sigset_t previous;
    sigemptyset(&blocked);
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&blocked, number);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    const ScopeExit restore([&] { pthread_sigmask(SIG_SETMASK, &previous, nullptr); });

    try {
      // The thread belongs to the pool; what it runs is joined by the task's group. It gives up
      // the worker only under the lock, so the worker has its thread by then.
      const auto worker = std::make_shared<Worker>();
      const std::lock_guard lock(mutex_);
      worker->thread = std::thread(&Pool::Work, this, worker, std::move(job));
      return {};
    } catch (...) {
      return CurrentExceptionError().Wrap("failed to start a thread");
    }
  }

  void Work(const std::shared_ptr<Worker>& worker, Job job) {
    while (true) {
      Status outcome = Run(job);
      // Captures die before the owner learns that the task has ended, and the thread is on offer
      // by then, so an owner that spawns again at once reuses it.
      job.task.reset();
      std::unique_lock lock(mutex_);
      idle_.push_back(worker);
      if (!ended_.empty()) worker->join_ended = true;  // No idle thread was there to do it.
      lock.unlock();
      std::exchange(job.group, nullptr)->Finish(std::move(outcome));

      lock.lock();
      if (!WaitForJob(*worker, lock)) return;
      job = std::move(worker->next);
    }
  }

  // Waits, idle, until `worker` is given a job: true. False when its thread is to end, which has
  // been handed to whoever joins it by then.
  bool WaitForJob(Worker& worker, std::unique_lock<std::mutex>& lock) {
    const auto woken = [&] { return worker.next.task != nullptr || worker.leave; };
    Deadline idle_until = DeadlineAfter(idle_lifetime_);
    while (true) {
      if (worker.join_ended && !woken()) {
        worker.join_ended = false;
        std::vector<std::thread> ended = std::exchange(ended_, {});
        lock.unlock();
        for (std::thread& thread : ended) thread.join();
        lock.lock();
        continue;
      }
      const auto woken_or_asked = [&] { return woken() || worker.join_ended; };
      if (idle_until == kNoDeadline) {
        worker.assigned.wait(lock, woken_or_asked);
      } else if (!worker.assigned.wait_until(lock, idle_until, woken_or_asked)) {
        if (idle_.size() > 1) break;
        idle_until = kNoDeadline;  // The last idle thread stays.
      }
      if (worker.leave) return false;  // Its thread has been taken already.
      if (worker.next.task != nullptr) return true;
    }

    std::erase_if(idle_,
                  [&](const std::shared_ptr<Worker>& idle) { return idle.get() == &worker; });
    ended_.push_back(std::move(worker.thread));
    const size_t left = idle_.size();
    lock.unlock();
    // What the threads of a burst freed stays with the allocator, spread over its per-thread
    // pools, unless it is handed back. A few times as the surplus ends is enough.
    if (std::has_single_bit(left)) ::malloc_trim(0);
    // The oldest idle thread is the least likely to be given a job meanwhile.
    lock.lock();
    if (!idle_.empty()) {
      idle_.front()->join_ended = true;
      idle_.front()->assigned.notify_one();
    }
    return false;
  }

  static Status Run(const Job& job) {
    try {
      return job.task->Run(job.group->context);
    } catch (...) {
      // Long-lived groups are never asked for their errors, so this must not pass in silence.
      Error error = CurrentExceptionError();
      std::fprintf(stderr, "a task ended with an exception: %s\n", error.Text().c_str());
      return error;
    }
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Worker>> idle_;
  std::vector<std::thread> ended_;  // Of threads that have ended or are about to.
  std::atomic<Duration> idle_lifetime_ = kIdleThreadLifetime;
};

void StopIdleThreads() { TaskGroup::Pool::Instance().StopIdleThreads(); }

PoolThreads CountPoolThreads() { return TaskGroup::Pool::Instance().Count(); }

void SetIdleThreadLifetime(Duration lifetime) {
  TaskGroup::Pool::Instance().SetIdleLifetime(lifetime);
}

TaskGroup::TaskGroup(const Context& parent)
    : context_(parent.WithCancel()), state_(std::make_shared<State>()) {
  state_->context = context_;
}

TaskGroup::~TaskGroup() { Stop(); }

Status TaskGroup::Start(std::unique_ptr<Task> task) {
  {
    const std::lock_guard lock(state_->mutex);
    ++state_->running;
  }
  Status started = Pool::Instance().Submit({std::move(task), state_});
  if (!started) state_->Finish({});
  return started;
}

Status TaskGroup::Wait() { return Wait(Context()); }

Status TaskGroup::Wait(const Context& limit) {
  std::unique_lock lock(state_->mutex);
  TRY(limit.Wait(lock, state_->emptied, [this] { return state_->running == 0; }));
  return state_->first_failure;
}

void TaskGroup::Cancel() { context_.Cancel(); }

void TaskGroup::Stop() {
  Cancel();
  Wait().Ignore();  // Whoever cares for the tasks' errors asks Wait().
}

size_t TaskGroup::Size() const {
  const std::lock_guard lock(state_->mutex);
  return state_->running;
}

void ForEachAtOnce(const Context& context, size_t count,
                   const std::function<void(const Context&, size_t)>& function) {
  TaskGroup calls(context);
  for (size_t index = 0; index < count; ++index) {
    if (!calls.Spawn([&function, index](const Context& own) { function(own, index); })) {
      function(context, index);
    }
  }
  calls.Wait().Ignore();  // The calls have no errors of their own.
}

}  // namespace velmor
