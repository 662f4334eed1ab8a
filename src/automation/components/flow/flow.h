// The kinds that decide where a payload goes next: on to a later component, or into another action.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family FlowFamily();

}  // namespace velmor::action
