// The kinds that use Box: folder listings, downloads and uploads.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family BoxFamily();

}  // namespace velmor::action
