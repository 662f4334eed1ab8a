// The kinds that reshape the stream of payloads: they compute, pick, order, split and gather.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family ShapingFamily();

}  // namespace velmor::action
