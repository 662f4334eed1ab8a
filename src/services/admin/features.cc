#include "services/admin/features.h"

namespace velmor::admin {

std::span<const Feature> Features() {
  // Each feature adds its row here as it lands: sign-in and users, the appliance, its software,
  // and the coordinator's federation and readings.
  return {};
}

}  // namespace velmor::admin
