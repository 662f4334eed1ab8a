// Packs chosen actions and triggers, and what they depend on, as a feature package.

#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "services/control/features/resource_stores.h"

namespace velmor::control {

struct FeatureSet {
  std::string name;
  std::vector<std::string> action_ids;
  std::vector<std::string> trigger_ids;  // Of events or timers; an event wins over its namesake.
};

// The archive lasts as long as this object.
struct ExportedFeature {
  TemporaryFolder folder;
  std::string archive_path;
};

// Only reads the stores. With `strip_values`, the texts in base properties are emptied. A name that
// is refused fails with the kind kErrParameter.
Result<ExportedFeature> ExportFeature(const Context& context, const ResourceStores& stores,
                                      const FeatureSet& feature, bool strip_values);

}  // namespace velmor::control
