// The kinds that send data to SORACOM Harvest, which knows the hub by its SIM.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family SoracomFamily();

}  // namespace velmor::action
