/*
 * Decides whether a trigger may fire and hands its action to the requester, logging each skipped
 * firing.
 */
#include "automation/triggers/trigger.h"

#include "base/text.h"

namespace velmor::triggers {

bool Trigger::Admits(const Services& services, const Time& time) const {
  if (active_time.Includes(time)) return true;
  LogSkip(services, "active time or calendar");
  return false;
}

bool Trigger::Fire(const Services& services, Value data, Object values) const {
  ActionRequest request{action, std::move(data), properties, std::move(values)};
  if (skip_still_running) {
    // Sets the flag and reads its old value in one step, so two threads cannot both start the
    // action.
    if (running->exchange(true)) {
      LogSkip(services, "still running");
      return false;
    }
    // Holds the shared flag itself, so it stays valid if this trigger is destroyed first.
    request.on_end = [flag = running] { *flag = false; };
  }

  services.logger.Info("trigger starting: {}", Quote(name));
  services.requester.ExecuteAction(std::move(request));
  return true;
}

void Trigger::LogSkip(const Services& services, std::string_view reason) const {
  services.logger.Info("skipped trigger by {}: {}", reason, Quote(name));
}

}  // namespace velmor::triggers
