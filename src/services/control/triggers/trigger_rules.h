// What a trigger must hold before it is written for the trigger manager. Only the members named in
// the errors are looked at; all others are the user's own business.

#pragma once

#include "base/result.h"
#include "value/value.h"

namespace velmor::control {

// Both give the first rule that is broken.
Status ValidEventTrigger(const Value& trigger);
Status ValidTimerTrigger(const Value& trigger);

}  // namespace velmor::control
