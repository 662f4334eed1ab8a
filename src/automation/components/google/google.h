// The kinds that use Google's services: Cloud Storage, Drive, Sheets and Analytics.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family GoogleFamily();

}  // namespace velmor::action
