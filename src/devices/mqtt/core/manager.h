// The owner of the stored records and of the subscriptions that follow from them. Requests reach
// the records through it, one at a time, so each sees and leaves them whole:
//
//   TRY(manager.Change([&](const Tables& tables) { return tables.topics.Delete(id); }));

#pragma once

#include <memory>
#include <optional>

#include "base/semaphore.h"
#include "base/task.h"
#include "devices/mqtt/records/tables.h"
#include "devices/mqtt/subscriptions/reading_queue.h"

namespace velmor::mqtt_manager {

// All methods may be called from any thread. Destroying it ends the subscriptions.
class Manager {
 public:
  Manager(Tables tables, peer::Client trigger_manager)
      : tables_(std::move(tables)), readings_(std::move(trigger_manager)) {}

  // Begins the first load.
  Status Start();

  // Waits its turn, begins a reload of all subscriptions, and returns without waiting for that.
  Status LoadAll();

  // Waits its turn, and gives the Result of `work(const Tables&)`.
  template <typename Work>
  std::invoke_result_t<Work, const Tables&> Use(Work work) {
    const Semaphore::Permit turn = TRY(turn_.Acquire({}));
    return work(tables_);
  }

  // The tables without a turn, for work that reads and writes no record, such as accepting a
  // request's body: they are never replaced.
  const Tables& Unguarded() const { return tables_; }

  // As Use(), and after a success restarts all subscriptions before it returns.
  template <typename Work>
  auto Change(Work work) {
    return Use([&](const Tables& tables) {
      auto outcome = work(tables);
      ++version_;  // Also a change that failed half way may have written something.
      if (outcome) ReloadAll();
      return outcome;
    });
  }

  // Moves on with every change and every reload, which also takes in what was written to the
  // records from outside. What was read within Use() holds while it stays the same. Read it only
  // within Use().
  uint64_t Version() const { return version_; }

 private:
  void ReloadAll();

  Semaphore turn_;  // Guards the tables, the version and the subscribers.
  uint64_t version_ = 0;
  const Tables tables_;
  ReadingQueue readings_;
  std::optional<TaskGroup> subscribers_;
  TaskGroup reloads_;
};

}  // namespace velmor::mqtt_manager
