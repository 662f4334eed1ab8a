#include "services/admin/features.h"

namespace velmor::admin {

std::span<const Feature> Features() {
  // Each feature adds its row here as it lands.
  static const Feature kFeatures[] = {
      {.name = "core"},
  };
  return kFeatures;
}

}  // namespace velmor::admin
