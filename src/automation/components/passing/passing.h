// The kinds that hand a payload on unchanged: at once, after logging it, or after a while.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family PassingFamily();

}  // namespace velmor::action
