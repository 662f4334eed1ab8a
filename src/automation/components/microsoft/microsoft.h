// The kinds that work with Microsoft 365: OneDrive and SharePoint files, Exchange calendars and
// Excel workbooks in OneDrive.

#pragma once

#include "automation/engine/contract/component.h"

namespace velmor::action {

Family MicrosoftFamily();

}  // namespace velmor::action
