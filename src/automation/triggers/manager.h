// The trigger manager. One task at a time does the work that readings and reloads bring, in the
// order of their arrival, so triggers and conditions need no locks:
//
//   senders -> queue -> one commit for all that wait -> each is evaluated -> action requests
//                                                    -> the commit is synced -> senders go on
//
// A commit costs far more than a row, so the more readings arrive at once, the cheaper each is.

#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "automation/triggers/event_trigger.h"
#include "automation/triggers/loader.h"
#include "automation/triggers/requests/requester.h"
#include "base/channel.h"
#include "base/clock.h"
#include "base/cron/scheduler.h"
#include "base/duration.h"
#include "base/notification.h"
#include "base/task.h"
#include "platform/readings/store.h"

namespace velmor::triggers {

// How long the conditions of one batch of readings may take together. Their senders wait for it,
// and the server sends no reply after a minute: a condition that runs away (a jq program that
// loops) then fails, as a condition that cannot be evaluated does, in time for its sender to be
// answered.
inline constexpr Duration kLongestEvaluation = std::chrono::seconds(20);

struct ManagerOptions {
  log::Logger logger;
  std::string source_folder;
  std::string store_file;  // Empty for no store.
  Transport transport;
  RequestLimits limits;
  Clock* clock = &Clock::System();
  Duration longest_evaluation = kLongestEvaluation;
};

enum class Sender {
  // Waits for an answer. It is held back while the backlog of actions is full, and is let go when
  // its reading has been committed.
  kWaiting,
  // Has published and gone on. Making its reading wait would hold up nothing but a thread.
  kGone,
};

enum class RepostTime { kKeep, kNow };

// A reading that was taken and is evaluated, but that the store refused (it was locked for too
// long, the disk is full). The sender may post it again.
inline constexpr ErrorKind kErrNotStored{"failed to insert db"};

// Attached to the failure of a list of readings: the positions in the list of those that are not
// in the store, which the sender may post again without storing any reading twice.
struct NotStoredDetail : ErrorDetail {
  explicit NotStoredDetail(std::vector<size_t> not_stored) : positions(std::move(not_stored)) {}
  std::vector<size_t> positions;
};

// All methods may be called from any thread. Once its context has ended or it is closed, the
// manager takes nothing more and fails with kErrCanceled; what it has taken is still committed.
class Manager {
 public:
  // Opens the store, loads the triggers and starts the timers.
  static Result<std::unique_ptr<Manager>> Start(const Context& context, ManagerOptions options);

  // For Start() alone.
  Manager(const Context& context, ManagerOptions options, std::optional<readings::Store> store);
  ~Manager() { Close(); }

  // Checks a decoded record, and has the reading stored and then evaluated. A waiting sender learns
  // of a failure to store it as kErrNotStored; the reading is evaluated all the same.
  Status PostEvent(const Value& record, Sender sender = Sender::kWaiting);

  // As PostEvent() for each record, in order, by a waiting sender. The readings are all queued
  // before the first commit is awaited, so they share commits. When one fails the check, none is
  // taken, and the failure is that of the first. Otherwise they are taken in order until the
  // manager stops, and once those taken are evaluated the call fails, with the error of the first
  // that is not stored, when any of them could not be stored or taken. A failure always carries a
  // NotStoredDetail.
  Status PostEvents(std::span<const Value> records);

  // Posts the stored rows `start` to `end` again, as far as the first that is missing.
  Status RepostEventsById(int64_t start, int64_t end, RepostTime time = RepostTime::kKeep);

  // Replaces every trigger by what the files now say. Later readings meet the new ones.
  Status ReloadAll();

  // Finishes what has been taken, stops the timers and ends the action requests.
  void Close();

 private:
  // Where a waiting sender hears whether its reading was stored. It lies with the sender, which
  // keeps it until it has been settled.
  struct Outcome {
    Status status;
    Notification settled;
  };

  // A reading, or a reload when it has none, and where its outcome goes: nowhere for a sender that
  // is gone. A command dropped before it is settled fails its sender rather than leaving it
  // waiting.
  class Command {
   public:
    Command(SharedReading reading, Outcome* outcome)
        : reading(std::move(reading)), outcome_(outcome) {}
    Command(Command&& other) noexcept
        : reading(std::move(other.reading)), outcome_(std::exchange(other.outcome_, nullptr)) {}
    Command& operator=(Command&& other) noexcept;
    ~Command();

    // Tells the sender, which may then go on at once.
    void Settle(Status status);

    SharedReading reading;

   private:
    void Drop();  // Fails a sender that still waits.

    Outcome* outcome_;
  };

  Status Post(readings::Reading reading, Sender sender);
  Status Submit(SharedReading reading, Sender sender);
  // Handles the reading in the caller's thread if nothing else is under way; else gives nothing.
  std::optional<Status> ServeAtOnce(SharedReading& reading);
  // Queues the command. Its outcome is settled once it has been handled, unless this fails.
  Status Enqueue(SharedReading reading, Outcome* outcome);
  // One thread at a time does the work of commands: the command task, or a sender that found the
  // manager idle. GiveTurn() also counts the queued commands that were served.
  void TakeTurn();
  void GiveTurn(size_t served);
  void GiveBack();  // Of a command that could not be queued.
  void AwaitIdle();
  static Status AwaitCommit(Outcome& outcome);

  // All of these run in the thread whose turn it is.
  void ServeCommands();
  void TakeReadings(std::span<Command> commands);
  void EvaluateReadings(std::span<const Command> commands);
  // Gives an outcome for each command once the readings would survive a power cut, and calls
  // `on_visible` before, as soon as they can be read from the store.
  std::vector<Status> StoreReadings(std::span<const Command> commands,
                                    const std::function<void()>& on_visible) const;
  void Reload();
  void ReplaceEventTriggers(std::vector<EventTrigger> triggers);
  void ReplaceTimers(std::vector<ScheduledTimer> timers);
  void SeedConditions();

  const CancelableContext context_;
  const Duration longest_evaluation_;
  const log::Logger logger_;
  const std::string source_folder_;
  const std::optional<readings::Store> store_;
  ActionRequester requester_;
  const Services services_;

  std::vector<EventTrigger> event_triggers_;
  std::unordered_map<std::string, std::vector<EventTrigger*>> triggers_by_layer_;
  std::vector<cron::Scheduler::EntryId> timer_entries_;

  cron::Scheduler scheduler_;
  Channel<Command> commands_;

  std::mutex turn_mutex_;
  std::condition_variable turn_free_;
  bool serving_ = false;  // These two under `turn_mutex_`.
  size_t queued_ = 0;     // Sent to `commands_` and not yet served.
  TaskGroup command_task_;
};

}  // namespace velmor::triggers
