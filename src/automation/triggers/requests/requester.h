// Asks for the actions of the triggers that fire, without making a trigger wait.
//
// Each action has a lane of its own. A lane has a limited number of requests in flight; the rest
// wait in order and hold only their bytes. The requests of a lane that come together, such as those
// of the readings of one commit, leave together: one thread sends them and waits for all their
// outcomes. The backlog stays short of its ceiling as long as those who cause it pass AwaitRoom()
// first, which timers and publishers cannot.

#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

  // While one lives, the requests are kept in their lanes, and once the last has ended each lane's
  // leave together. For firings that come together, on the thread that makes them.
  class Batch {
   public:
    explicit Batch(ActionRequester& requester);
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
    ~Batch();

   private:
    ActionRequester& requester_;
  };

 private:
  struct Pending {
    size_t Size() const { return sizeof(Pending) + request.action.size() + request.body.size(); }

    EncodedRequest request;
    std::function<void()> on_end;
  };

  struct Lane {
    size_t in_flight = 0;     // Taken by a sender, and not ended.
    bool sender_due = false;  // A sender has been started for it and has not taken its requests.
    std::deque<Pending> waiting;
  };

  // Moves the request to its lane, and tells whether that is due a sender, which the caller starts.
  // At the ceiling it fails, and leaves `pending` as it is.
  Result<bool> Enqueue(Pending& pending);

  // The requests that a sender takes from its lane at once.
  struct Round {
    std::vector<EncodedRequest> requests;
    std::vector<std::function<void()>> on_ends;
  };

  // With `mutex_` held: whether the lane has requests that may leave and nobody to take them, which
  // makes it due a sender.
  bool BecomesDue(Lane& lane) const;
  // Starts the sender that the lane is due. With no thread to be had, the caller does its work if
  // it `may_send_here`; else a sender of the lane that is under way takes its requests.
  void StartSender(const std::string& action, bool may_send_here);

  // A sender's work: the requests of its lane that may leave, all together, until none is waiting.
  // The first round takes those that the lane was due a sender for.
  void SendWaiting(const Context& context, const std::string& action);
  Round Take(const std::string& action, bool due);
  void Send(const Context& context, const std::string& action, Round& round);
  void End(const std::string& action, const EncodedRequest& request,
           const std::function<void()>& on_end, const Status& outcome);

  void Finish(const EncodedRequest& request, const std::function<void()>& on_end,
              const Status& outcome) const;

  const log::Logger logger_;
  const Transport transport_;
  const RequestLimits limits_;
  std::atomic<uint64_t> next_number_ = 0;

  std::mutex mutex_;
  std::condition_variable backlog_shrank_;
  // Only those that have requests in flight or waiting, or are due a sender.
  std::map<std::string, Lane, std::less<>> lanes_;
  size_t backlog_bytes_ = 0;
  size_t batches_ = 0;  // While any lives, no sender is started.

  TaskGroup senders_;
};

}  // namespace velmor::triggers
