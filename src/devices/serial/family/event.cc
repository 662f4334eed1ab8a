#include "devices/serial/family/event.h"

#include <algorithm>
#include <mutex>

namespace velmor::serial {

std::string_view Event::Type() const {
  return std::visit([]<typename Payload>(const Payload&) { return Payload::kType; }, payload);
}

void EventNotifier::Register(EventObserver& observer) {
  const std::lock_guard lock(mutex_);
  if (std::ranges::count(observers_, &observer) == 0) observers_.push_back(&observer);
}

void EventNotifier::Deregister(EventObserver& observer) {
  const std::lock_guard lock(mutex_);
  std::erase(observers_, &observer);
}

void EventNotifier::DeregisterAll() {
  const std::lock_guard lock(mutex_);
  observers_.clear();
}

void EventNotifier::Notify(const Event& event) const {
  const std::shared_lock lock(mutex_);
  for (EventObserver* observer : observers_) {
    if (observer->ShouldNotify(event.Type())) observer->OnNotify(event);
  }
}

}  // namespace velmor::serial
