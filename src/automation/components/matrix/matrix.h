// The kind VelmorMatrix, which shows a file, two characters or a reading on LED matrix displays.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family MatrixFamily();

}  // namespace velmor::action
