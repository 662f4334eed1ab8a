// What makes resources fit for another hub: on the way out their ties to this hub's devices are
// cut, and on the way in they learn the new identifiers of what they name.

#pragma once

#include <set>
#include <string>
#include <string_view>

#include "services/control/features/package.h"

namespace velmor::control {

// What actions and triggers name, in lower case.
struct Dependencies {
  std::set<std::string> areas;
  std::set<std::string> layers;
  std::set<std::string> base_properties;
};

// Both give the body with its device identifiers emptied and every other byte as it was, and add
// what it names to `dependencies`.
Result<std::string> DetachAction(std::string body, Dependencies& dependencies);
Result<std::string> DetachEventTrigger(std::string body, Dependencies& dependencies);

// Empties the device identifiers, and with `strip_values` every text, since it may be a secret.
void DetachBaseProperty(BaseProperty& property, bool strip_values);

// Replaces `old_id`, in any letter case and wherever it stands, in all actions and triggers. An
// identifier of fewer than 32 characters might be part of any text, and so is left alone.
Status UpdateDependency(PackageContent& content, std::string_view old_id, std::string_view new_id);

}  // namespace velmor::control
