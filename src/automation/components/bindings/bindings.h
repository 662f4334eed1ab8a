// The kind BindingOnOff. It asks the control manager to switch bindings, and that passes the change
// on to whichever device manager owns them.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family BindingFamily();

}  // namespace velmor::action
