#include "base/task.h"

#include <malloc.h>
#include <pthread.h>

#include <algorithm>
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
// thread that ends is joined by the next one to start, or by StopIdleThreads().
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
      std::vector<std::thread> ended = std::exchange(ended_, {});
      lock.unlock();
      for (std::thread& thread : ended) thread.join();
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

 private:
  struct Worker {
    std::condition_variable assigned;
    Job next;
    bool leave = false;
    std::thread thread;  // Taken by whoever joins it.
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
      lock.unlock();
      std::exchange(job.group, nullptr)->Finish(std::move(outcome));

      lock.lock();
      const auto woken = [&] { return worker->next.task != nullptr || worker->leave; };
      if (!worker->assigned.wait_for(lock, kIdleThreadLifetime, woken)) {
        std::erase(idle_, worker);
        ended_.push_back(std::move(worker->thread));
        const size_t left = idle_.size();
        lock.unlock();
        // What the threads of a burst freed stays with the allocator, spread over its per-thread
        // pools, unless it is handed back. A few times as the surplus ends is enough.
        if (left == 0 || std::has_single_bit(left)) ::malloc_trim(0);
        return;
      }
      if (worker->leave) return;  // Its thread has been taken already.
      job = std::move(worker->next);
    }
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
};

void StopIdleThreads() { TaskGroup::Pool::Instance().StopIdleThreads(); }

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
