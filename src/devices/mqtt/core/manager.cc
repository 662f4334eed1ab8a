#include "devices/mqtt/core/manager.h"

#include "devices/mqtt/subscriptions/subscriber.h"
#include "platform/log/log.h"

namespace velmor::mqtt_manager {

Status Manager::Start() {
  TRY(readings_.Start());
  return LoadAll();
}

Status Manager::LoadAll() {
  Semaphore::Permit turn = TRY(turn_.Acquire({}));
  return reloads_.Spawn([this, turn = std::move(turn)](const Context& /*context*/) mutable {
    ReloadAll();
    turn.reset();
  });
}

void Manager::ReloadAll() {
  log::Info("(re)load all MQTT virtual devices");
  ++version_;
  // Records that cannot be read now, as while another program holds their store, are no reason to
  // stop what runs: the subscriptions stay as they are until a reload that reads them.
  Result<std::vector<Subscription>> loaded = LoadSubscriptions(tables_);
  if (!loaded && subscribers_) return;
  subscribers_.reset();
  subscribers_.emplace();

  std::vector<Subscription> subscriptions;
  if (loaded) subscriptions = std::move(*loaded);
  for (Subscription& subscription : subscriptions) {
    Subscriber subscriber(std::move(subscription), readings_);
    if (!subscriber.Prepare(tables_)) continue;

    const Status started =
        subscribers_->Spawn([subscriber = std::move(subscriber)](const Context& context) mutable {
          subscriber.Run(context);
        });
    if (!started) log::Error("failed to start a subscription: {}", started.error());
  }
}

}  // namespace velmor::mqtt_manager
