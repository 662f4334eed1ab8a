#include "devices/serial/zigbee/protocol/module.h"

namespace velmor::zigbee {

void Module::RegisterEventHandler(EventHandler* handler) {
  const std::lock_guard lock(handler_mutex_);
  handler_ = handler;
}

void Module::WithEventHandler(const std::function<void(EventHandler&)>& raise) {
  const std::lock_guard lock(handler_mutex_);
  if (handler_ != nullptr) raise(*handler_);
}

Status AnySucceeded(std::initializer_list<Status> outcomes) {
  Status last;
  for (const Status& outcome : outcomes) {
    if (outcome) return {};
    last = outcome;
  }
  return last;
}

}  // namespace velmor::zigbee
