// Concurrent work. Tasks are plain blocking functions, run by a process-wide pool of threads that
// grows on demand and shrinks when idle, so tasks may wait on one another. Every task belongs to a
// TaskGroup, which cancels and joins it:
//
//   class Watcher {
//     Status Start() {
//       return tasks_.Spawn([this](const Context& context) {
//         while (context.Sleep(3s)) Poll(context);
//       });
//     }
//     TaskGroup tasks_;  // Last, so that the tasks end before the members that they use.
//   };

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "base/duration.h"
#include "base/result.h"

namespace velmor {

struct PoolThreads;

// All methods may be called from any thread; a task may spawn into its own group, but must not
// wait for it. A task spawned under the memory account that the group was made under carries it.
class TaskGroup {
 public:
  // The tasks' context is a child of `parent`.
  explicit TaskGroup(const Context& parent = {});
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup();  // Stops.

  // Runs `function(context)` concurrently; it may be move-only, and returns nothing or a Status.
  // Fails, without running it, only when the system has no thread to give. A task spawned into a
  // cancelled group runs with a context that has ended.
  template <typename Function>
  Status Spawn(Function function) {
    return Start(std::make_unique<TaskOf<Function>>(std::move(function)));
  }

  // Waits until no task is left, and gives the first error that one returned or threw.
  Status Wait();

  // As Wait(), but gives up with the error of `limit` when that ends first.
  Status Wait(const Context& limit);

  // Ends the tasks' context, without waiting.
  void Cancel();

  // Cancels and waits.
  void Stop();

  const Context& GetContext() const { return context_; }

  // The number of tasks that have not finished.
  size_t Size() const;

 private:
  struct Task {
    virtual ~Task() = default;
    virtual Status Run(const Context& context) = 0;
  };

  template <typename Function>
  struct TaskOf final : Task {
    explicit TaskOf(Function body) : function(std::move(body)) {}
    Status Run(const Context& context) override {
      if constexpr (std::is_void_v<decltype(function(context))>) {
        function(context);
        return {};
      } else {
        return function(context);
      }
    }
    Function function;
  };

  struct State;
  class Pool;
  friend void StopIdleThreads();
  friend PoolThreads CountPoolThreads();
  friend void SetIdleThreadLifetime(Duration lifetime);

  Status Start(std::unique_ptr<Task> task);

  CancelableContext context_;
  std::shared_ptr<State> state_;
};

// Ends the pool's idle threads and waits until they have, so that nothing a task touched is still
// in use on another thread when the process's exit handlers and static destructors run. A program
// calls it once its tasks are done; the pool starts threads anew when asked to.
void StopIdleThreads();

// The pool's threads that wait for a task, and those that have ended but are not joined yet.
struct PoolThreads {
  size_t idle = 0;
  size_t ended = 0;
};
PoolThreads CountPoolThreads();

// How long a thread of the pool waits for a task before it ends, unless it is the last idle one:
// 10 s. For tests, which cannot wait that long.
void SetIdleThreadLifetime(Duration lifetime);

// Calls `function(context, index)` for every index below `count`, all at the same time, and returns
// once every call has: for asking several peers, so that the answer waits for the slowest of them
// and not for all of them in turn. A call for which the system has no thread runs on this one. The
// calls share nothing but what `function` shares, and must not throw.
void ForEachAtOnce(const Context& context, size_t count,
                   const std::function<void(const Context&, size_t)>& function);

}  // namespace velmor
