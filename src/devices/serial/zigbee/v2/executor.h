// Sends requests to a second-generation dongle and pairs each with its reply.
//
// Frames go out in the order in which they were asked for, with a pause between them but without
// waiting for replies. Nothing but its command ties a reply to a request; since the dongle answers
// in the order that it is asked, a reply goes to the earliest request with its command that still
// waits for one. A request whose caller gave up keeps its place, for its late reply, only until
// another with its command is written, so that a reply the dongle never sent holds up no other;
// one whose caller left before its time was up keeps it until that time, since its reply is still
// to come.

#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/channel.h"
#include "base/task.h"
#include "devices/serial/port/core.h"
#include "devices/serial/zigbee/v2/request.h"
#include "devices/serial/zigbee/v2/response.h"

namespace velmor::zigbee_v2 {

inline constexpr ErrorKind kErrExecutorStopped{"dongle is stopped"};

// All methods may be called from any thread.
class RequestExecutor {
 public:
  static constexpr Duration kWriteInterval = 50ms;

  // Starts sending through `core`, which must outlive it.
  explicit RequestExecutor(serial::Core& core);

  // Sends `request` and waits for a successful reply. Fails with the port's error, the text of the
  // reply's status, or the context's error, which for a deadline reads "request timed out: ...".
  // A request that was queued is written even when its caller has given up.
  Result<Response> Execute(const Context& context, Request request);

  // As Execute() with the first reply awaited for `reply_limit`, but the request goes on taking
  // replies with its command until none has come for `quiet`, and gives the last: the dongle
  // answers in order, so a reply that it still owed an earlier request comes before this one's.
  Result<Response> ExecuteToLastReply(const Context& context, Request request, Duration reply_limit,
                                      Duration quiet);

  // Waits for a reply with `command` without sending anything, such as the late reply to a request
  // that was sent again, and gives it whatever its status. Fails with the context's error.
  Result<Response> AwaitReply(const Context& context, Command command);

  // Hands a frame from the dongle to the request that waits for it, if any. It never blocks.
  void ReceiveResponse(const Response& response);

  // Writes nothing more. Requests that wait, and later ones, fail with kErrExecutorStopped.
  void Stop();

 private:
  struct Task;

  static Result<Response> Verdict(Result<Response> response);
  Result<Response> Exchange(const Context& context, Request request,
                            std::optional<Duration> quiet = std::nullopt,
                            std::optional<Duration> reply_limit = std::nullopt);
  void SendQueued(const Context& context);
  void Send(const Context& context, const std::shared_ptr<Task>& task);
  void StopWith(Error reason);
  void Forget(Command command, const std::shared_ptr<Task>& task);  // With the lock held.

  serial::Core& core_;
  Channel<std::shared_ptr<Task>> queue_;

  std::mutex mutex_;  // Also guards the outcome of every task.
  std::condition_variable changed_;
  std::map<Command, std::deque<std::shared_ptr<Task>>> ongoing_;  // Oldest first.
  Status running_;

  TaskGroup sender_;
};

}  // namespace velmor::zigbee_v2
