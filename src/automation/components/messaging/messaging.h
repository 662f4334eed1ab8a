// The kinds that post messages and files to chat and text-message services.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family MessagingFamily();

}  // namespace velmor::action
