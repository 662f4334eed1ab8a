// The kinds that look back at stored readings: this hub's, or those that its coordinator keeps.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family ReadingStoreFamily();

}  // namespace velmor::action
