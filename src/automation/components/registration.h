// The table of every component kind that an action file may name, and what follows from it.

#pragma once

#include <vector>

#include "automation/engine/options.h"

namespace velmor::action {

std::vector<Family> Families();

// Sets the registry, the expression language and the specification document of `options`.
Status LoadPackage(ManagerOptions& options);

}  // namespace velmor::action
