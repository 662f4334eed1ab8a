// The way of packets to a dongle. They are written one at a time with a pause between them, and
// since a response does not say what it answers, each belongs to the oldest request that waits.

#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "base/channel.h"
#include "base/clock.h"
#include "base/task.h"
#include "devices/serial/enocean/protocol/packet.h"
#include "devices/serial/port/core.h"

namespace velmor::enocean {

inline constexpr ErrorKind kErrRequestTimeout{"request timeout"};

// All methods may be called from any thread.
class RequestQueue {
 public:
  // After this a request no longer waits, so a lost response does not shift the later ones.
  static constexpr Duration kRequestTimeout = 5s;
  static constexpr Duration kPause = 50ms;

  RequestQueue(serial::Core& core, Clock& clock) : core_(core), clock_(clock) {}

  Status Start();

  // Ends the writing for good.
  void Stop();

  // Waits for the response, which the read loop delivers: never call it there. Fails with
  // kErrRequestTimeout, also when the write failed, or with the context's error.
  Result<esp::Response> Exchange(const Context& context, esp::Request request);

  // Never waits: the response is discarded, and so is the request when the queue is full.
  void Post(esp::Request request);

  void HandleResponse(esp::Response response);

 private:
  static constexpr size_t kCapacity = 5;

  struct Pending {
    esp::Request request;
    Duration deadline{};
    Channel<esp::Response> response{1};
  };

  std::shared_ptr<Pending> NewPending(esp::Request request) const;
  void RequestLoop(const Context& context);
  Status Write(const Context& context, const std::shared_ptr<Pending>& pending);
  void DropExpired();  // With `mutex_` held.

  serial::Core& core_;
  Clock& clock_;
  Channel<std::shared_ptr<Pending>> queued_{kCapacity};

  std::mutex mutex_;
  std::deque<std::shared_ptr<Pending>> ongoing_;  // Written and not yet answered, oldest first.

  TaskGroup writer_;
};

}  // namespace velmor::enocean
