// An observer that keeps what it is told, for the tests of dongles and devices.

#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devices/serial/family/event.h"

namespace velmor::serial {

class EventRecorder final : public EventObserver {
 public:
  // It wants events of every type but `unwanted_type`.
  explicit EventRecorder(std::string_view unwanted_type = {}) : unwanted_type_(unwanted_type) {}

  bool ShouldNotify(std::string_view type) const override { return type != unwanted_type_; }
  void OnNotify(const Event& event) override;

  // The events since the last call.
  std::vector<Event> Take();

 private:
  const std::string unwanted_type_;
  std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace velmor::serial
