// Hands slow work, such as calls to a peer, from a task that must not wait to a few that may.

#pragma once

#include <cstddef>
#include <functional>

#include "base/channel.h"
#include "base/task.h"

namespace velmor {

class WorkQueue {
 public:
  using Job = std::function<void(const Context& context)>;

  // Runs up to `workers` jobs at once, and lets up to `capacity` more wait their turn.
  WorkQueue(size_t workers, size_t capacity);

  // Allows the remaining jobs a second; then those that run are cancelled and the rest dropped.
  ~WorkQueue();

  // Never waits; false when the job is dropped because the queue is full. For any thread.
  [[nodiscard]] bool Add(Job job) { return jobs_.TrySend(std::move(job)); }

 private:
  void Work(const Context& context);

  Channel<Job> jobs_;
  TaskGroup workers_;
};

}  // namespace velmor
