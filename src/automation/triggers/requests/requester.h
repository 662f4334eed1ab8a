// Asks for the actions of the triggers that fire, without making a trigger wait.
//
// Each action has a lane of its own. A lane has a limited number of requests in flight, each on a
// thread; the rest wait in order and hold only their bytes. The backlog stays short of its ceiling
// as long as those who cause it pass AwaitRoom() first, which timers and publishers cannot.

#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "automation/triggers/requests/transport.h"
#include "base/task.h"
#include "platform/log/log.h"
#include "value/value.h"

namespace velmor::triggers {

struct ActionRequest {
  std::string action;
  Value data;        // The action's input; null for none.
  Value properties;  // The trigger's "tp", and the "tv" of this firing: objects, or null.
  Value values;
  // If set, is called exactly once, on any thread, when the request has ended in whatever way.
  std::function<void()> on_end;
};

struct RequestLimits {
  size_t in_flight_per_action = 200;

  // A backlog of this size is full: some 35,000 requests for readings of an ordinary size.
  size_t backlog_bytes = 16 << 20;

  // How long a full backlog holds a sender. Its thread must not pile up with those of its
  // successors after it has given up, and the server writes no answer after a minute.
  Duration longest_hold = 50s;

  // Beyond this, a request that would have to wait fails. The alternative is to run out of memory,
  // and to lose all that wait.
  size_t ceiling_bytes = 128 << 20;
};

// All methods may be called from any thread. Failures are logged, and nothing is tried twice.
class ActionRequester {
 public:
  ActionRequester(log::Logger logger, Transport transport, RequestLimits limits = {})
      : logger_(std::move(logger)), transport_(std::move(transport)), limits_(limits) {}

  // Returns at once, however long the backlog.
  void ExecuteAction(ActionRequest request);

  // Waits while the backlog is full, but not beyond the longest hold. Fails only with `context`.
  Status AwaitRoom(const Context& context);

  // Makes the requests in flight, those that wait and all later ones fail. The action manager is
  // not waited for.
  void Close() { senders_.Stop(); }

 private:
  struct Pending {
    size_t Size() const { return sizeof(Pending) + request.action.size() + request.body.size(); }

    EncodedRequest request;
    std::function<void()> on_end;
  };

  struct Lane {
    size_t senders = 0;
    std::deque<Pending> waiting;
  };

  // Moves the request to its lane, and tells whether that has gained a sender, which the caller
  // starts. At the ceiling it fails, and leaves `pending` as it is.
  Result<bool> Enqueue(Pending& pending);

  // A sender's work: the requests of its lane, until none is waiting.
  void SendWaiting(const Context& context, const std::string& action);
  std::optional<Pending> TakeOrRetire(const std::string& action);

  void Finish(const Pending& pending, const Status& outcome) const;

  const log::Logger logger_;
  const Transport transport_;
  const RequestLimits limits_;
  std::atomic<uint64_t> next_number_ = 0;

  std::mutex mutex_;
  std::condition_variable backlog_shrank_;
  std::map<std::string, Lane, std::less<>> lanes_;  // Only those that have a sender.
  size_t backlog_bytes_ = 0;

  TaskGroup senders_;
};

}  // namespace velmor::triggers
