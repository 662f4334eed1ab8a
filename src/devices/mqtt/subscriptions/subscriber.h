// Keeps one subscription going: connects, subscribes, and does both again after every loss.

#pragma once

#include <memory>

#include "devices/mqtt/subscriptions/reading_queue.h"
#include "devices/mqtt/subscriptions/subscription.h"
#include "net/mqtt/client.h"
#include "net/mqtt/credentials.h"

namespace velmor::mqtt_manager {

// Every line that it logs is written once for each feed, under the name of the feed's device.
class Subscriber {
 public:
  // `queue` must outlive it.
  Subscriber(Subscription subscription, ReadingQueue& queue)
      : subscription_(std::make_shared<const Subscription>(std::move(subscription))),
        queue_(queue) {}

  // Reads and unseals the broker's secrets and makes the client. When that fails, it logs why and
  // returns false.
  bool Prepare(const Tables& tables);

  // After Prepare(). Returns when the context ends, or the broker does not take the subscription.
  void Run(const Context& context);

 private:
  Result<mqtt::Credentials> ReadCredentials(const Tables& tables) const;
  Status MakeClient(const Tables& tables);

  // Subscribes, and gives the reason for which messages have stopped coming.
  Error Listen(const Context& context);

  void Log(log::Level level, std::string_view text) const;
  mqtt::Server GetServer() const;

  std::shared_ptr<const Subscription> subscription_;
  ReadingQueue& queue_;
  std::unique_ptr<mqtt::Client> client_;
};

}  // namespace velmor::mqtt_manager
