#include "devices/serial/family/event_testing.h"

#include <utility>

namespace velmor::serial {

void EventRecorder::OnNotify(const Event& event) {
  const std::lock_guard lock(mutex_);
  events_.push_back(event);
}

std::vector<Event> EventRecorder::Take() {
  const std::lock_guard lock(mutex_);
  return std::exchange(events_, {});
}

}  // namespace velmor::serial
