// The kinds that read and write comma-separated values.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family CsvFamily();

}  // namespace velmor::action
