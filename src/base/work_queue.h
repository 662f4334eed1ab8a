// Hands slow work, such as calls to a peer, from a task that must not wait to a few that may.

#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "base/task.h"

namespace velmor {

class WorkQueue {
 public:
  using Job = std::function<void(const Context& context)>;

  // Runs up to `workers` jobs at once, in the order they came, and lets up to `capacity` more wait
  // their turn. A worker is started when a job finds none free and ends when no job is left, so a
  // queue that is idle holds no thread.
  WorkQueue(size_t workers, size_t capacity);

  // Allows the remaining jobs a second; then those that run are cancelled and the rest dropped.
  ~WorkQueue();

  // Never waits; false when the job is dropped because the queue is full, or because no worker
  // could be started and none is running. For any thread, a job of this queue's included. The job
  // runs under the memory account of the thread that adds it, if any (base/memory_account.h).
  [[nodiscard]] bool Add(Job job);

 private:
  void Work(const Context& context);

  const size_t most_workers_;
  const size_t capacity_;

  std::mutex mutex_;
  std::deque<Job> waiting_;
  size_t workers_ = 0;       // Started and not yet ended.
  size_t busy_workers_ = 0;  // Of those, the ones that run a job.
  bool closed_ = false;

  TaskGroup tasks_;  // Last, so that the workers end before the members that they use.
};

}  // namespace velmor
