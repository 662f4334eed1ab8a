// The kinds that reach any server of a common protocol: HTTP and SMTP.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family NetworkFamily();

}  // namespace velmor::action
