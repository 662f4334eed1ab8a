// Creates the resources of a feature package on this hub: all of them, or none.

#pragma once

#include <string>
#include <vector>

#include "base/io.h"
#include "services/control/features/package.h"
#include "services/control/features/resource_stores.h"

namespace velmor::control {

template <typename Resource>
struct Imported {
  std::string from_id;  // Its identifier in the package.
  Resource resource;    // As it is stored.
};

// Actions keep their identifiers; everything else has a new one.
struct ApplyResult {
  std::vector<Imported<Area>> areas;
  std::vector<Imported<PackedLayer>> layers;
  std::vector<Imported<BaseProperty>> base_properties;
  std::vector<Imported<Definition>> actions;
  std::vector<Imported<Definition>> event_triggers;
  std::vector<Imported<Definition>> timer_triggers;
};

// After a failure, what had been created is deleted again. The triggers take effect at the trigger
// manager's next reload, which is not asked for here.
Result<ApplyResult> ImportFeature(const ResourceStores& stores, Reader& archive);

}  // namespace velmor::control
