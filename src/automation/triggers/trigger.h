// What event triggers and timer triggers have in common.

#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "automation/triggers/active_time.h"
#include "automation/triggers/requests/requester.h"
#include "base/clock.h"
#include "base/context.h"
#include "platform/log/log.h"
#include "value/value.h"

namespace velmor::triggers {

// What triggers use of their manager.
struct Services {
  const Context& context;  // Of the expressions in conditions.
  const log::Logger& logger;
  const Clock& clock;
  ActionRequester& requester;
};

// All methods may be called from any thread. Copies are the same trigger: they know of each other's
// running action, and so may outlive a reload.
struct Trigger {
  // Whether `time` is within the active time. A firing that is not is logged as skipped.
  bool Admits(const Services& services, const Time& time) const;

  // Requests the action and returns true, or skips it because the last request has not ended.
  bool Fire(const Services& services, Value data, Object values) const;

  void LogSkip(const Services& services, std::string_view reason) const;

  std::string name;
  std::string action;
  Value properties;
  bool skip_still_running = false;
  ActiveTime active_time;
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace velmor::triggers
