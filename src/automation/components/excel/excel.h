// The kind that writes rows into workbooks on the hub.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family ExcelFamily();

}  // namespace velmor::action
