// The kind that makes a text from a template.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family TextFamily();

}  // namespace velmor::action
