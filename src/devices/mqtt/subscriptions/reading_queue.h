// The task that turns the messages of all subscriptions into readings and posts them to the trigger
// manager, in order. The messages that wait when it is ready go in one post, which the trigger
// manager stores with one commit. A reading that cannot be made or posted is logged and dropped.

#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/semaphore.h"
#include "base/task.h"
#include "devices/mqtt/subscriptions/subscription.h"
#include "net/mqtt/message.h"
#include "platform/peer/client.h"

namespace velmor::mqtt_manager {

class ReadingQueue {
 public:
  explicit ReadingQueue(peer::Client trigger_manager)
      : trigger_manager_(std::move(trigger_manager)) {}

  // Gives the messages that it has taken a few seconds to be posted.
  ~ReadingQueue();

  Status Start();

  // Waits for a place in the queue: a backlog is safer with the broker than here. When the context
  // ends first, a message that the broker will send again is refused, and any other is queued all
  // the same. Any thread may call it.
  Status Add(const Context& context, std::shared_ptr<const Subscription> subscription,
             mqtt::Message message);

 private:
  struct Received {
    std::shared_ptr<const Subscription> subscription;
    Value payload;
    Semaphore::Permit place;  // Null if it was queued out of turn.
  };

  static constexpr size_t kCapacity = 100'000;

  void PostDatareadings(const Context& context, const std::deque<Received>& batch) const;
  // Posts readings encoded for the trigger manager, together when there are several; one that it
  // did not store is posted again alone.
  void PostEncoded(const Context& context, const std::vector<std::string>& encoded) const;

  const peer::Client trigger_manager_;

  // The messages being posted, and those that wait for the next post. Each has been acknowledged
  // to its broker, so few of them wait.
  Semaphore places_{8};
  Channel<Received> received_{kCapacity};
  TaskGroup task_;
};

// The characters that begin within the first 32 bytes, with "." for each that is not printable.
std::string Preview(std::string_view text);

}  // namespace velmor::mqtt_manager
