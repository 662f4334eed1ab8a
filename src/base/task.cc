#include "base/task.h"

#include <linux/futex.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/handle.h"
#include "base/memory_account.h"

namespace velmor {
namespace {

constexpr Duration kIdleThreadLifetime = 10s;

}  // namespace

// The count is kept without the lock, which a busy group's threads would otherwise take at each
// start and end of a task, and contend for once they run on many processors.
struct TaskGroup::State {
  void Start() { running.fetch_add(1, std::memory_order_relaxed); }

  void Finish(Status outcome) {
    if (!outcome) {
      const std::lock_guard lock(mutex);
      if (first_failure) first_failure = std::move(outcome);
    }
    if (running.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      // Under the lock, so that a waiter that has just found tasks running is asleep by now.
      const std::lock_guard lock(mutex);
      emptied.notify_all();
    }
  }

  size_t Running() const { return running.load(std::memory_order_acquire); }

  Context context;
  // The memory account under which the group was made: a task spawned under the same one carries
  // it, as work of the request that waits for it. Weak, so that a group made within a request but
  // kept beyond it does not keep its account.
  std::weak_ptr<MemoryAccount> account;
  std::mutex mutex;
  std::condition_variable emptied;
  std::atomic<size_t> running = 0;
  Status first_failure;  // Under `mutex`.
};

// Idle threads are reused newest first, so that the surplus after a burst stays idle and ends. A
// thread that ends is joined by one that is idle, woken for it, or else by the next one to become
// idle; the last idle thread stays, so that there is always one to do it. Starting a task never
// waits for a join.
//
// The pool's lock guards only the list of idle threads. A job is handed to the thread taken off it
// through a word of that thread's own, which wakes it alone and takes no lock: the newest idle
// thread is usually taken while it is still on its way to sleep, and a lock of its own would then
// make both of them wait for each other.
class TaskGroup::Pool {
 public:
  struct Job {
    std::unique_ptr<Task> task;
    std::shared_ptr<State> group;
    std::shared_ptr<MemoryAccount> account;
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
    lock.unlock();
    worker->next = std::move(job);
    worker->Signal(kJob);
    return {};
  }

  void StopIdleThreads() {
    std::unique_lock lock(mutex_);
    std::vector<std::thread> ending = std::exchange(ended_, {});
    for (const std::shared_ptr<Worker>& worker : std::exchange(idle_, {})) {
      ending.push_back(std::move(worker->thread));
      worker->Signal(kLeave);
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
  // What a worker is told, and that it sleeps.
  static constexpr uint32_t kJob = 1;    // `next` holds its job.
  static constexpr uint32_t kLeave = 2;  // Its thread is to end, and has been taken already.
  static constexpr uint32_t kJoin = 4;   // Asked to join the threads that have ended.
  static constexpr uint32_t kAsleep = 8;
  static constexpr uint32_t kTold = kJob | kLeave | kJoin;

  struct Worker {
    // From any thread.
    void Signal(uint32_t what) {
      if ((signals.fetch_or(what, std::memory_order_acq_rel) & kAsleep) != 0) {
        syscall(SYS_futex, &signals, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
      }
    }

    // On the worker's thread: what it has been told, or nothing once `until` has passed.
    uint32_t Await(Deadline until) {
      uint32_t seen = signals.load(std::memory_order_acquire);
      while ((seen & kTold) == 0) {
        if ((seen & kAsleep) == 0) {
          if (!signals.compare_exchange_weak(seen, seen | kAsleep, std::memory_order_acq_rel)) {
            continue;
          }
          seen |= kAsleep;
        }
        timespec left{};
        if (until != kNoDeadline) {
          const auto rest = until - std::chrono::steady_clock::now();
          if (rest <= Duration::zero()) break;
          const auto seconds = std::chrono::floor<std::chrono::seconds>(rest);
          left = {.tv_sec = seconds.count(),
                  .tv_nsec = std::chrono::nanoseconds(rest - seconds).count()};
        }
        // The kernel sleeps only while the word still says that nothing has been told.
        syscall(SYS_futex, &signals, FUTEX_WAIT_PRIVATE, seen,
                until == kNoDeadline ? nullptr : &left, nullptr, 0);
        seen = signals.load(std::memory_order_acquire);
      }
      return signals.fetch_and(~kAsleep, std::memory_order_acq_rel) & kTold;
    }

    void Forget(uint32_t what) { signals.fetch_and(~what, std::memory_order_relaxed); }

    std::atomic<uint32_t> signals = 0;
    Job next;            // Written by whoever took the worker off the idle list, before kJob.
    std::thread thread;  // Under the pool's lock; taken by whoever joins it.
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
      {
        const std::lock_guard lock(mutex_);
        idle_.push_back(worker);
        if (!ended_.empty()) worker->Signal(kJoin);  // No idle thread was there to do it.
      }
      std::exchange(job.group, nullptr)->Finish(std::move(outcome));

      if (!WaitForJob(*worker)) return;
      job = std::move(worker->next);
    }
  }

  // Waits, idle, until `worker` is given a job: true. False when its thread is to end, which has
  // been handed to whoever joins it by then.
  bool WaitForJob(Worker& worker) {
    Deadline idle_until = DeadlineAfter(idle_lifetime_);
    while (true) {
      const uint32_t told = worker.Await(idle_until);
      if ((told & kLeave) != 0) return false;
      if ((told & kJob) != 0) {
        worker.Forget(kJob);
        return true;
      }
      if ((told & kJoin) != 0) {
        worker.Forget(kJoin);
        JoinEnded();
        continue;
      }
      if (LeaveIdle(worker)) return false;
      // The last idle thread stays; one that has just been taken waits for its job.
      idle_until = kNoDeadline;
    }
  }

  void JoinEnded() {
    std::vector<std::thread> ended;
    {
      const std::lock_guard lock(mutex_);
      ended = std::exchange(ended_, {});
    }
    for (std::thread& thread : ended) thread.join();
  }

  // Takes an idle worker whose time is up off the list, and hands its thread to whoever joins it:
  // true. False when it is the last idle one, or has been given a job or told to leave meanwhile.
  bool LeaveIdle(Worker& worker) {
    std::unique_lock lock(mutex_);
    const auto found = std::ranges::find_if(
        idle_, [&](const std::shared_ptr<Worker>& idle) { return idle.get() == &worker; });
    if (found == idle_.end() || idle_.size() <= 1) return false;
    idle_.erase(found);
    ended_.push_back(std::move(worker.thread));
    const size_t left = idle_.size();
    lock.unlock();
    // What the threads of a burst freed stays with the allocator, spread over its per-thread
    // pools, unless it is handed back. A few times as the surplus ends is enough.
    if (std::has_single_bit(left)) ::malloc_trim(0);
    // The oldest idle thread is the least likely to be given a job meanwhile.
    lock.lock();
    if (!idle_.empty()) idle_.front()->Signal(kJoin);
    return true;
  }

  static Status Run(Job& job) {
    const MemoryAccount::Scope charged(std::move(job.account));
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
  if (MemoryAccount::Current() != nullptr) state_->account = MemoryAccount::CurrentShared();
}

TaskGroup::~TaskGroup() { Stop(); }

Status TaskGroup::Start(std::unique_ptr<Task> task) {
  state_->Start();
  std::shared_ptr<MemoryAccount> account;
  if (MemoryAccount* current = MemoryAccount::Current();
      current != nullptr && state_->account.lock().get() == current) {
    account = current->shared_from_this();
  }
  Status started = Pool::Instance().Submit({std::move(task), state_, std::move(account)});
  if (!started) state_->Finish({});
  return started;
}

Status TaskGroup::Wait() { return Wait(Context()); }

Status TaskGroup::Wait(const Context& limit) {
  std::unique_lock lock(state_->mutex);
  TRY(limit.Wait(lock, state_->emptied, [this] { return state_->Running() == 0; }));
  return state_->first_failure;
}

void TaskGroup::Cancel() { context_.Cancel(); }

void TaskGroup::Stop() {
  Cancel();
  Wait().Ignore();  // Whoever cares for the tasks' errors asks Wait().
}

size_t TaskGroup::Size() const { return state_->Running(); }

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
