/*
 * Offer replaces the held reading and clears its result; IsMet compares on first need and reuses
 * the answer until another reading is accepted.
 */
#include "automation/triggers/condition.h"

namespace velmor::triggers {

bool Condition::Offer(const SharedReading& reading) {
  const readings::Origin& origin = reading->origin;
  const std::set<std::string>& devices = settings_.device_ids;
  if (origin.layer_id != settings_.layer_id) return false;
  if (!devices.empty() && !devices.contains(origin.physical_device_id)) return false;

  held_ = reading;
  result_.reset();
  return true;
}

bool Condition::IsMet(const Services& services, const Value& trigger_properties, const Time& now) {
  if (held_ == nullptr) return false;
  // Age is the distance between time stamps, and one equal to the period still passes.
  if (settings_.valid_period > 0s && now - held_->timestamp > settings_.valid_period) {
    held_.reset();
    return false;
  }

  if (!result_) {
    const Result<bool> compared = CatchExceptions([&] {
      return settings_.comparator({services.context, trigger_properties, *held_});
    });
    if (!compared) services.logger.Error("failed to compare: {}", compared.error());
    // An error is kept as "not met", so it is logged once.
    result_ = compared.value_or(false);
  }
  return *result_;
}

}  // namespace velmor::triggers
