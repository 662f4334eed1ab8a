// The kinds for the hub's own outputs: its loudspeaker, and the pins that this platform lacks.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family SoundFamily();

}  // namespace velmor::action
