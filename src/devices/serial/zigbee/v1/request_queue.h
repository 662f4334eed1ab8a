// Sends requests to a first-generation dongle at the pace that it can take, and matches its replies
// with the callers that wait. Several requests may be outstanding at once.

#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "base/channel.h"
#include "base/context.h"
#include "base/task.h"
#include "devices/serial/port/core.h"
#include "devices/serial/zigbee/v1/frame.h"

namespace velmor::zigbee_v1 {

// All methods may be called from any thread.
class RequestQueue {
 public:
  // `core` must last until Close().
  explicit RequestQueue(serial::Core& core);

  // Sends `command` and waits for the payload of its reply. When the context ends or the queue is
  // closed first, it fails with kErrRequestTimeout; a request already queued is sent all the same.
  // A failed write is logged, and ends its request in the same way without further waiting.
  Result<Payload> Request(const Context& context, Command command);

  // Queues a command whose reply nobody waits for. Fails only when the context ends before there is
  // room; a closed queue drops the command.
  Status Post(const Context& context, Command command);

  // Hands a reply to the caller that waits for its code. Nothing says which request a reply
  // answers, but the dongle answers in the order that it is asked, so the caller whose request was
  // sent first gets it: one whose reply is lost takes the next reply of its code, unless it has
  // stopped waiting by then. A request whose caller left before its time was up, such as a client
  // that hung up, still has its reply coming: until that time the first reply of its code is its
  // own, and goes to nobody.
  void Answer(const Reply& reply);

  // Wakes every caller, and stops sending.
  void Close();

 private:
  // The caller of a request and its reply. `left` and `reply_due` are guarded by `mutex_`.
  struct Waiter {
    Channel<Payload> reply{1};
    bool left = false;                     // The caller no longer waits.
    Deadline reply_due = Deadline::min();  // Until when a caller that left keeps its reply.
  };

  struct Queued {
    Command command;
    std::shared_ptr<Waiter> waiter;  // None for a command whose reply nobody waits for.
  };

  struct Pending {
    CommandCode code;
    std::shared_ptr<Waiter> waiter;
  };

  void SendLoop(const Context& context);
  void Send(const Context& context, const Queued& request);

  serial::Core& core_;
  Channel<Queued> queue_;

  std::mutex mutex_;
  std::vector<Pending> pending_;  // In the order of sending.

  TaskGroup tasks_;
};

}  // namespace velmor::zigbee_v1
