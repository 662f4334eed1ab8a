// The kinds that drive devices on the local network directly, without a manager in between.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family LanFamily();

Outcome BrightSign(Helper& helper, Payload& input);
Outcome Patlite(Helper& helper, Payload& input);
Outcome PhilipsHue(Helper& helper, Payload& input);

}  // namespace velmor::action
